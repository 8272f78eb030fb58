/*
 * Publishes the solver attributes as read-only hyper-parameter records, which updateByUserCallback
 * walks to fill the arrays it hands to the callback.
 */
#include "admm/ADMM.h"

#include "util/HyperParam.h"

void registerADMMAttributes() {
    static bool pending = true;
    // updateByUserCallback calls this on every update, so the flag keeps the records from being
    // added again.
    if (!pending) return;
    pending = false;
    HyperParamRegistry& r = readOnlyHyperParams();
    // Each name must be one that solverAttrOf knows, or getAttr refuses it and the callback never
    // sees the record.
    r.add({"TIME", false, 0, 0, 0, 1e8, "求解时间(秒)", "Solving time(s)"});
    r.add({"ITER_NUM", true, 0, 0, 0, 1e6, "迭代次数", "Iteration number"});
    r.add({"PRIMAL_OBJ", false, 0, 0, -1e30, 1e30, "原始目标值", "Primal objective value"});
    r.add({"ALM_OBJ", false, 0, 0, -1e30, 1e30, "增强拉格朗日乘子函数值",
           "Argument lagrange multipliers value"});
    r.add({"PRIMAL_INF", false, 0, 1e30, 0, 1e30, "原始残差", "Primal residual"});
    r.add({"DUAL_INF", false, 0, 1e30, 0, 1e30, "对偶残差", "Dual residual"});
    r.add({"RHO", false, 0, 1, 1e-6, 1e6, "约束惩罚因子", "Constraint penalty multiplier"});
    r.add({"ALPHA", false, 0, 1, 0.1, 1.618, "过松弛因子", "Over-relaxation alpha"});
    r.add({"METRIC1", false, 0, 0, 0, 1e30, "一个solve 对偶指标 (|1/rho y - Bz|_inf)",
           "One metric for dual during solving (|1/rho y - Bz|_inf)"});
}
