/* The C interface of the admm optimisation library. */
#ifndef ADMM_H
#define ADMM_H

#if defined(ADMM_BUILDING_LIBRARY)
#define ADMM_API __attribute__((visibility("default")))
#else
#define ADMM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* ADMM_H */
