// A solve-run stand-in for tree tests: a model handle, its data mirror and
// one node manager, with builders of variables and constants.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "admm.h"
#include "expr/TensorShape.h"
#include "pipeline/ModelEntityTables.h"
#include "tree/ENode.h"

namespace zq::treetest {

// Each test gets its own handle, tables and manager, so node ids start at 0 again and registered
// entities do not carry over.
class TreeFixture : public ::testing::Test {
protected:
    SdkModel* handle = nullptr;
    ModelEntityTables tables;
    std::unique_ptr<ENodeManager> mgr;

    void SetUp() override {
        admm_create(&handle, "tree", nullptr, nullptr);
        mgr = std::make_unique<ENodeManager>(&tables, handle);
    }
    // Undone in reverse: the manager was given pointers to the tables and the handle, so it goes
    // first, then the mirror's tensors, and the model last.
    void TearDown() override {
        mgr.reset();
        tables.releaseTensors();
        admm_destroy(handle);
    }

    // The id -1 is a placeholder that the manager replaces with its next number. An empty shape
    // makes a scalar, and a zero dimension is passed on as it is.
    ENode* var(const std::string& name, std::vector<int> shape = {}) {
        int size = static_cast<int>(shapeElementCount(shape));
        Memory mem(name, size);
        ENodeHeader h{-1, Variable, NONE, name, shape};
        return mgr->newVarNode(std::move(h), Var(mem));
    }
    ENode* num(double x) { return mgr->newConstant(x); }
    ENode* dense(std::vector<double> v, std::vector<int> shape) { return mgr->newDenseConstant(v, shape); }
    // A registered sparse constant: the data entity, its mirror entry and a
    // tensor payload owned by the mirror.
    ENode* sparse(std::vector<std::int64_t> idx, std::vector<double> vals, std::vector<int> shape) {
        int index = -1;
        int rank = static_cast<int>(shape.size());
        // The index of the new entity comes back through the last argument. It keys the mirror
        // entry and becomes the leaf's entityId, which ties the three together.
        EXPECT_EQ(admm_add_sparse(handle, rank, shape.data(), static_cast<int>(idx.size()), idx.data(),
                                  vals.data(), &index),
                  0);
        SdkTensor* t = nullptr;
        EXPECT_EQ(admm_create_sparse(&t, rank, shape.data(), static_cast<std::int64_t>(idx.size()), idx.data(),
                                     vals.data()),
                  0);
        EntityEntry e;
        e.tag = index;
        e.kind = SparseTensor;
        e.shape = shape;
        // Entry and leaf share this one pointer. The tensor is released through the tables in
        // TearDown, so a test must not free it.
        e.tensor = t;
        e.created = true;
        tables.sparseEntries[index] = e;
        ENodeHeader h{-1, SparseTensor, NONE, "", shape};
        ENode* n = mgr->newLeaf(std::move(h), t);
        n->entityId = index;
        return n;
    }
    ENode* op(int code, std::vector<ENode*> ch, std::vector<int> intParams = {}) {
        ENode* n = mgr->newNode(Operator);
        n->op = code;
        n->intParams = std::move(intParams);
        n->children = std::move(ch);
        // Has to come after the assignments above, since it derives data such as the shape from
        // them.
        n->refreshTree();
        return n;
    }
    ENode* fun(int type, std::vector<ENode*> ch, std::vector<int> intParams = {}) {
        ENode* n = mgr->newNode(Function);
        n->funType = type;
        n->intParams = std::move(intParams);
        n->children = std::move(ch);
        n->refreshTree();
        return n;
    }
    ENode* index(ENode* x, const SliceRange& s) { return op(Index, {x, mgr->newSliceNode(s)}); }
    // The target dimensions sit in the node's own shape field, and without children there is
    // nothing to refresh.
    ENode* shapeLit(std::vector<int> s) {
        ENode* n = mgr->newNode(ShapeLiteral);
        n->shape = std::move(s);
        return n;
    }
};

inline SliceRange range1(int s, int e) {
    SliceRange r;
    r.push(s, e, 1, 1);
    return r;
}

}  // namespace zq::treetest
