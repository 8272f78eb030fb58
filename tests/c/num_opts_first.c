/* Linked only to libadmm.so; the option count is the very first library call. */
#include <stdio.h>
#include <string.h>

#include "admm.h"

/* Checks from plain C that the catalogue counts can be read before a model exists, then that a new
   model reports its default iteration limit and an error code its text; the first mismatch ends
   the run with status 1. */
int main(void) {
    int n = admm_num_int_opts();
    if (n != 28) {
        fprintf(stderr, "admm_num_int_opts() = %d, expected 28\n", n);
        return 1;
    }
    if (admm_num_double_opts() != 22 || admm_num_int_hypers() != 1 ||
        admm_num_double_hypers() != 10) {
        fprintf(stderr, "catalogue counts %d %d %d\n", admm_num_double_opts(),
                admm_num_int_hypers(), admm_num_double_hypers());
        return 1;
    }
    SdkModel* h = NULL;
    /* h starts as NULL, so success reported without a model is caught too. */
    if (admm_create(&h, "c_model", NULL, NULL) != ADMM_OKAY || h == NULL) return 1;
    int value = 0;
    if (admm_get_int_opt(h, "admm_max_iteration", &value) != ADMM_OKAY || value != 1000) {
        fprintf(stderr, "admm_max_iteration = %d\n", value);
        return 1;
    }
    if (strcmp(admm_explain_err(ADMM_SHAPE_MISMATCHED), "SHAPE_MISMATCHED") != 0) return 1;
    admm_destroy(h);
    return 0;
}
