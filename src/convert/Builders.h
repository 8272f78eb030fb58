// The builders of the function kinds and the helpers they share. Every
// builder has one signature and returns the term's functions and constant;
// the framework applies weight and scale afterwards.
#pragma once

#include <memory>
#include <vector>

#include "convert/ENodeConverter.h"

namespace zq {

class BasicPFun;

using Builder = BuildResult (*)(ENodeConverterCore&, RawModel&, std::int64_t&);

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

BuildResult buildZero(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildAbs(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildExp(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildInRange(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildLog(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildNegLog(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildLogistic(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildNegEntropy(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildMaximum(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildReciprocal(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildSquare(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildSumFor(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildGQuad(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildTrace(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildNorm(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildMax(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildMin(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildIndicatorSOC(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildKLDiv(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildPower(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildNegativeRoot(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildHuber(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildSquaredHinge(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildBathtub(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildSquaredBathtub(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildScalene(ENodeConverterCore&, RawModel&, std::int64_t&);
// Leaves a form that is exactly 1 * v; any other becomes 1 * w for an
// auxiliary w tied to the whole form.
void normalizeUnitVar(Linear& form, RawModel& model, std::int64_t& nextId);
BuildResult buildRank(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildVapnik(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildIndicatorPSD(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildLogDet(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildIndicatorNorm(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildTV1D(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildTV2D(ENodeConverterCore&, RawModel&, std::int64_t&);
BuildResult buildUdfPo(ENodeConverterCore&, RawModel&, std::int64_t&);

}  // namespace zq
