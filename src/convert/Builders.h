// The builders of the function kinds and the helpers they share. Every
// builder has one signature and returns the term's functions and constant;
// the framework applies weight and scale afterwards.
#pragma once

#include <memory>
#include <vector>

#include "convert/ENodeConverter.h"

namespace zq {

class BasicPFun;

using Builder = BuildResult (*)(ENodeConverterCore&, RawModel&, int&);

// The builder of a kind; null for a code without converter.
Builder builderOf(unsigned kind);

// ---- shared helpers --------------------------------------------------------
// The entries of the form's constant part over its rows x cols, column-major
// (a 1 x 1 constant part repeated).
std::vector<double> constantEntries(const Linear& form);
// h_kind summed over the given points (h as the BasicPFun kernels, the square
// kind counted in full, t * t). False when a point lies outside the kernel's
// domain: -log and log at t <= 0, 1/t at t <= 0, t log t at t < 0.
bool sumKernelAt(int kind, const std::vector<double>& points, double& sum);
// The BasicPFun of the kind on the form's variable (scale and shift taken
// from the form); null when the form has no variable or a zero coefficient,
// then `constantOut` receives the kernel summed over the form's constant
// entries and `outOfDomain` whether one of them lies outside the domain.
std::shared_ptr<BasicPFun> buildBasicPFun(int kind, const Linear& form, double& constantOut, bool& outOfDomain);
// f's value at the given point (f's weight included).
double valueAt(const ProximalFunction& f, const std::vector<double>& point);
// A variable of the given shape outside every model, to evaluate a function
// class at a constant.
Var scratchVar(int rows, int cols);

// A one-variable argument read as u * x + O: x its first variable, u the
// coefficient's element (0, 0), whether O is absent as a form and zero as a
// value, and b = O laid over x column-major.
struct Decomposed {
    Var x;
    double u = 0.0;
    bool noOffsetByForm = true;
    bool noOffsetByValue = true;
    std::vector<double> b;
};
Decomposed decompose(const Linear& a);

BuildResult buildZero(ENodeConverterCore&, RawModel&, int&);
BuildResult buildAbs(ENodeConverterCore&, RawModel&, int&);
BuildResult buildExp(ENodeConverterCore&, RawModel&, int&);
BuildResult buildInRange(ENodeConverterCore&, RawModel&, int&);
BuildResult buildLog(ENodeConverterCore&, RawModel&, int&);
BuildResult buildNegLog(ENodeConverterCore&, RawModel&, int&);
BuildResult buildLogistic(ENodeConverterCore&, RawModel&, int&);
BuildResult buildNegEntropy(ENodeConverterCore&, RawModel&, int&);
BuildResult buildMaximum(ENodeConverterCore&, RawModel&, int&);
BuildResult buildReciprocal(ENodeConverterCore&, RawModel&, int&);
BuildResult buildSquare(ENodeConverterCore&, RawModel&, int&);
BuildResult buildSumFor(ENodeConverterCore&, RawModel&, int&);
BuildResult buildGQuad(ENodeConverterCore&, RawModel&, int&);
BuildResult buildTrace(ENodeConverterCore&, RawModel&, int&);
BuildResult buildNorm(ENodeConverterCore&, RawModel&, int&);
BuildResult buildMax(ENodeConverterCore&, RawModel&, int&);
BuildResult buildMin(ENodeConverterCore&, RawModel&, int&);
BuildResult buildIndicatorSOC(ENodeConverterCore&, RawModel&, int&);
BuildResult buildKLDiv(ENodeConverterCore&, RawModel&, int&);
BuildResult buildPower(ENodeConverterCore&, RawModel&, int&);
BuildResult buildNegativeRoot(ENodeConverterCore&, RawModel&, int&);
BuildResult buildHuber(ENodeConverterCore&, RawModel&, int&);
BuildResult buildSquaredHinge(ENodeConverterCore&, RawModel&, int&);
BuildResult buildBathtub(ENodeConverterCore&, RawModel&, int&);
BuildResult buildSquaredBathtub(ENodeConverterCore&, RawModel&, int&);
BuildResult buildScalene(ENodeConverterCore&, RawModel&, int&);
// Leaves a form that is exactly 1 * v; any other becomes 1 * w for an
// auxiliary w tied to the whole form.
void normalizeUnitVar(Linear& form, RawModel& model, int& nextId);
BuildResult buildRank(ENodeConverterCore&, RawModel&, int&);
BuildResult buildVapnik(ENodeConverterCore&, RawModel&, int&);
BuildResult buildIndicatorPSD(ENodeConverterCore&, RawModel&, int&);
BuildResult buildLogDet(ENodeConverterCore&, RawModel&, int&);
BuildResult buildIndicatorNorm(ENodeConverterCore&, RawModel&, int&);
BuildResult buildTV1D(ENodeConverterCore&, RawModel&, int&);
BuildResult buildTV2D(ENodeConverterCore&, RawModel&, int&);
BuildResult buildUdfPo(ENodeConverterCore&, RawModel&, int&);

}  // namespace zq
