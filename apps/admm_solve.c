/* Solves a model file: admm_solve MODEL [name=value ...]
 *
 * Each name=value sets the option of that public name (integer or real, as
 * the option catalogue lists it) before the solve. Prints the status, the
 * objective, the iteration count, the solve time and a summary of every
 * variable; on failure prints the message and exits non-zero. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "admm.h"

/* Runs one solve from the command line: create a handle from the model file, apply the option
   arguments in order, optimize, read the results back as attributes and print them. The one handle
   made in main is passed to the helpers, which borrow it; main destroys it on each path after
   creation. Options must be set before the optimize call, and variable values are read after it.
   The helpers that set options return non-zero on failure, whereas the option lookup returns
   non-zero on success. */
static const char* statusText(int status) {
    switch (status) {
        case 0: return "unknown";
        case 1: return "optimal";
        case 2: return "infeasible";
        case 3: return "unbounded";
        case 4: return "iteration limit";
        case 5: return "time limit";
        case 6: return "numerical trouble (NaN)";
        case 7: return "presolve failure";
        case 8: return "exception";
        case 9: return "no solution available";
        case 10: return "solve error";
        default: return "?";
    }
}

/* Scans the integer catalogue first, then the real one, ignoring case, so a name present in both
   would be treated as an integer option. *isInt is written only when a match is found. */
static int findOption(const char* name, int* isInt) {
    for (int i = 0; i < admm_num_int_opts(); ++i) {
        const char* n = NULL;
        if (admm_get_int_opt_info(i, &n, NULL, NULL, NULL, NULL, NULL, NULL) == 0 && n &&
            strcasecmp(n, name) == 0) {
            *isInt = 1;
            return 1;
        }
    }
    for (int i = 0; i < admm_num_double_opts(); ++i) {
        const char* n = NULL;
        if (admm_get_double_opt_info(i, &n, NULL, NULL, NULL, NULL, NULL, NULL) == 0 && n &&
            strcasecmp(n, name) == 0) {
            *isInt = 0;
            return 1;
        }
    }
    return 0;
}

static int setOption(SdkModel* h, const char* arg) {
    const char* eq = strchr(arg, '=');
    /* Rejects a missing '=', an empty name and an empty value. The split is at the first '=', so
       any later one belongs to the value. A non-empty value also matters to the number checks
       below: text without digits leaves end at its first character, so *end is non-zero. */
    if (!eq || eq == arg || !eq[1]) {
        fprintf(stderr, "admm_solve: expected name=value, got \"%s\"\n", arg);
        return 1;
    }
    char name[256];
    size_t len = (size_t)(eq - arg);
    /* One byte is kept for the terminator, so the longest accepted name has 255 characters. */
    if (len >= sizeof name) {
        fprintf(stderr, "admm_solve: option name too long in \"%s\"\n", arg);
        return 1;
    }
    memcpy(name, arg, len);
    name[len] = '\0';
    const char* text = eq + 1;
    int isInt = 0;
    if (!findOption(name, &isInt)) {
        fprintf(stderr, "admm_solve: unknown option \"%s\"\n", name);
        return 1;
    }
    char* end = NULL;
    /* strtol and strtod report range errors through errno but do not clear it on success, so a
       stale value would reject a good number. */
    errno = 0;
    int code;
    if (isInt) {
        long v = strtol(text, &end, 10);
        /* long can be wider than int, so the range is checked before the cast: 3000000000 is
           refused rather than changed by the conversion. */
        if (errno || *end || v < -2147483647L - 1 || v > 2147483647L) {
            fprintf(stderr, "admm_solve: option \"%s\" needs an integer, got \"%s\"\n", name, text);
            return 1;
        }
        code = admm_set_int_opt(h, name, (int)v);
    } else {
        double v = strtod(text, &end);
        if (errno || *end) {
            fprintf(stderr, "admm_solve: option \"%s\" needs a number, got \"%s\"\n", name, text);
            return 1;
        }
        code = admm_set_double_opt(h, name, v);
    }
    if (code != 0) {
        fprintf(stderr, "admm_solve: option \"%s\": %s\n", name, admm_explain_err(code));
        return 1;
    }
    return 0;
}

static void printVariables(SdkModel* h) {
    int total = 0, count = 0;
    /* The first call passes no array and only obtains the count; the second fills an array of that
       size. */
    admm_list_entities(h, ADMM_KIND_V, &total, &count, NULL);
    if (count <= 0) return;
    int* vars = calloc((size_t)count, sizeof(int));
    if (!vars) return;
    admm_list_entities(h, ADMM_KIND_V, &total, &count, vars);
    printf("variables:\n");
    for (int k = 0; k < count; ++k) {
        int ndim = 0, dims[8] = {0};
        const char* name = NULL;
        /* Asks for the rank alone first, so that a variable with more than 8 dimensions is skipped
           before anything is written to dims. */
        if (admm_get_var(h, vars[k], &ndim, NULL, NULL, NULL) != 0 || ndim > 8) continue;
        if (admm_get_var(h, vars[k], &ndim, dims, &name, NULL) != 0) continue;
        /* A scalar has no dimensions and keeps n = 1; shape 3 x 4 gives 12; a zero dimension gives
           0, which ends in "no value" below. */
        long n = 1;
        for (int d = 0; d < ndim; ++d) n *= dims[d];
        printf("  %s [", name && *name ? name : "(unnamed)");
        for (int d = 0; d < ndim; ++d) printf(d ? " x %d" : "%d", dims[d]);
        printf("]");
        double* v = n > 0 ? calloc((size_t)n, sizeof(double)) : NULL;
        if (!v || admm_get_var_solution(h, vars[k], v) != 0) {
            printf(": no value\n");
            free(v);
            continue;
        }
        double lo = v[0], hi = v[0];
        for (long i = 1; i < n; ++i) {
            if (v[i] < lo) lo = v[i];
            if (v[i] > hi) hi = v[i];
        }
        printf(" min %.6g max %.6g:", lo, hi);
        long shown = n < 10 ? n : 10;
        for (long i = 0; i < shown; ++i) printf(" %.6g", v[i]);
        if (shown < n) printf(" ...");
        printf("\n");
        free(v);
    }
    free(vars);
}

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        fprintf(stderr, "usage: %s MODEL_FILE [option=value ...]\n", argv[0]);
        /* Asking for help succeeds with 0; a missing model argument is a usage error, 2. */
        return argc < 2 ? 2 : 0;
    }
    SdkModel* h = NULL;
    int code = admm_create(&h, NULL, argv[1], NULL);
    if (code != 0) {
        fprintf(stderr, "admm_solve: cannot read \"%s\": %s\n", argv[1], admm_explain_err(code));
        admm_destroy(h);
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        if (setOption(h, argv[i])) {
            admm_destroy(h);
            return 2;
        }
    const char* message = NULL;
    code = admm_optimize(h, NULL, NULL, NULL, &message);
    if (code != 0) {
        fprintf(stderr, "admm_solve: %s: %s\n", admm_explain_err(code), message ? message : "");
        admm_destroy(h);
        return 1;
    }
    /* Attribute return codes are not checked, so these starting values are what gets printed if a
       read leaves its output untouched; status -1 shows as "?". */
    int status = -1, iterations = 0;
    double objective = 0, seconds = 0;
    admm_get_int_attr(h, "status", &status);
    admm_get_int_attr(h, "numiters", &iterations);
    admm_get_double_attr(h, "objval", &objective);
    admm_get_double_attr(h, "solvertime", &seconds);
    printf("status: %d (%s)\n", status, statusText(status));
    printf("objective: %.10g\n", objective);
    printf("iterations: %d\n", iterations);
    printf("time: %.6f s\n", seconds);
    /* An infeasible or unbounded verdict leaves no point to show. */
    if (status != 2 && status != 3) printVariables(h);
    admm_destroy(h);
    /* Exit code 3 separates a run that finished without an optimal status, such as one stopped by
       the iteration limit, from a read or solve failure (1) and bad arguments (2). */
    return status == 1 ? 0 : 3;
}
