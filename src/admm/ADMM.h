// The ADMM solver base. So far only the registration of the solver
// attributes: named quantities of a running solve (time, iteration count,
// objectives, residuals, rho, alpha, a dual metric) that the C interface
// publishes as read-only hyper-parameters.
#pragma once

// Registers the nine attribute records into the read-only hyper-parameter
// registry on the first call; later calls do nothing.
void registerADMMAttributes();
