// The nine attribute tests of tensors (bit i of a mask is entry i of the
// attribute names: nonneg, nonpos, symmetric, diag, PSD, NSD, identify,
// zero, scalarmatrix). The zero threshold is the tolerance; elements that are
// exactly 0.0 are never visited. Matrix attributes look at the last two axes
// (a higher rank is a stack of blocks, each of which must qualify); a rank-0
// tensor counts as a 1 x 1 matrix, a rank-1 tensor fails every matrix test.
// A tensor with stored entries may have them sorted.
#pragma once

struct SdkTensor;

bool tensorIsNonneg(SdkTensor& t);
bool tensorIsNonpos(SdkTensor& t);
bool tensorIsZero(SdkTensor& t);
bool tensorIsSymmetric(SdkTensor& t);
bool tensorIsDiag(SdkTensor& t);
bool tensorIsPsd(SdkTensor& t);
bool tensorIsNsd(SdkTensor& t);
bool tensorIsIdentity(SdkTensor& t);
bool tensorIsScalarMatrix(SdkTensor& t);

// 1 when every attribute of mask holds, else 0; sets (never clears) in
// *resultMask the bits of the attributes that hold and of those not asked.
int tensorHasAttr(SdkTensor& t, int mask, int* resultMask);

// Restarts allowed to the Lanczos run of the PSD and NSD tests of sparse
// blocks (30). A run that does not converge is followed by one with a larger
// subspace and 30 times the restarts, then by a dense solve for blocks of
// order up to 2000; only when all of them fail does the test answer no.
int& attributeLanczosRestarts();
