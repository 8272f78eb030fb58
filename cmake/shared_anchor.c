/* The shared library is the core archive linked whole; it needs one source of its own. */
static const char admm_library_tag[] __attribute__((used)) = "libadmm";
