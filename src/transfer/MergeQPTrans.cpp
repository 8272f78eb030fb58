/*
 * Groups the objective's square-kind terms by the storage of their first variable and replaces a
 * group of two or more by one merged quadratic term. The applicability test and the rewrite use
 * the same grouping, so they agree on the candidates.
 */
#include "transfer/MergeQPTrans.h"

#include <map>
#include <vector>

#include "prox/QuadPFun.h"
#include "rawmodel/RawModel.h"
#include "prox/QuadraticForm.h"

namespace zq {

namespace {

using Groups = std::map<Memory, std::vector<std::shared_ptr<ProximalFunction>>>;

Groups squareGroups(const RawModel& m) {
    Groups groups;
    for (const auto& t : m.objTerms)
        if (isSquareBasicPFun(t) && !t->vars.empty()) groups[t->vars.front().memory()].push_back(t);
    return groups;
}

}  // namespace

bool MergeQPTrans::isApplicable(Model& model, const AdmmSettings&) {
    for (const auto& [memory, terms] : squareGroups(asRawModel(model)))
        if (terms.size() >= 2) return true;
    return false;
}

int MergeQPTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& m = asRawModel(model);
    const Groups groups = squareGroups(m);
    std::vector<std::shared_ptr<ProximalFunction>> kept;
    // The negation of the test in squareGroups: a term is either kept here or sits in a group, so
    // none is lost or doubled.
    for (const auto& t : m.objTerms)
        if (!(isSquareBasicPFun(t) && !t->vars.empty())) kept.push_back(t);
    for (const auto& [memory, terms] : groups) {
        if (terms.size() == 1) {
            kept.push_back(terms.front());
            continue;
        }
        std::vector<VarQuadraticForm> forms;
        for (const auto& t : terms) {
            VarQuadraticForm f{buildQuadraticForm(t), t->vars.front()};
            m.objConstant += f.form.constant;
            // Already added to the objective constant; a form that kept it could count it twice.
            f.form.constant = 0.0;
            forms.push_back(std::move(f));
        }
        kept.push_back(mergeQuadPFuns(forms));
    }
    m.objTerms = std::move(kept);
    return 0;
}

}  // namespace zq
