/* Built against an installed libadmm, once through pkg-config and once through
 * find_package(admm): the header and the library must be usable on their own. */
#include <stdio.h>
#include <string.h>

#include <admm.h>

/* Prints the failed condition and returns 1 from the enclosing function, which in main becomes the
   exit status. Unlike assert, it still checks when NDEBUG is defined. */
#define EXPECT(cond)                                              \
    do {                                                          \
        if (!(cond)) {                                            \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                             \
        }                                                         \
    } while (0)

int main(void) {
    EXPECT(admm_num_int_opts() == 28);
    EXPECT(strcmp(admm_explain_err(ADMM_OKAY), "OKAY") == 0);
    EXPECT(admm_error_code("SHAPE_MISMATCHED") == ADMM_SHAPE_MISMATCHED);

    SdkModel* h = NULL;
    EXPECT(admm_create(&h, "installed", NULL, NULL) == ADMM_OKAY && h != NULL);
    EXPECT(strcmp(admm_get_model_name(h), "installed") == 0);

    const int dims[2] = {2, 3};
    const double values[6] = {1, 2, 3, 4, 5, 6};
    /* Starting at -1 makes the index >= 0 test show that the call really wrote an index. */
    int index = -1;
    EXPECT(admm_add_dense(h, 2, dims, values, &index) == ADMM_OKAY && index >= 0);
    int ndim = 0;
    int back_dims[2] = {0, 0};
    double back[6] = {0};
    EXPECT(admm_get_dense(h, index, &ndim, back_dims, back) == ADMM_OKAY);
    EXPECT(ndim == 2 && back_dims[0] == 2 && back_dims[1] == 3);
    EXPECT(memcmp(back, values, sizeof values) == 0);

    int var = -1;
    EXPECT(admm_add_var(h, 2, dims, "x", 0, &var) == ADMM_OKAY);
    /* A different start value from var: if neither call wrote its output, -2 == -1 would still
       fail. */
    int found = -2;
    EXPECT(admm_get_var_by_name(h, "x", &found) == ADMM_OKAY && found == var);
    /* The handle is released only after the last lookup that needs it. */
    admm_destroy(h);

    puts("admm consumer: ok");
    return 0;
}
