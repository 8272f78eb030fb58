// Factories, shape inference, tensor constants, variable and slice leaves,
// single-variable forms and walks.
#include "TreeTestUtil.h"
#include "support/ExpectThrow.h"

namespace zq::treetest {
namespace factory_test {
namespace {

using FactoryTest = TreeFixture;

// A first operand whose dimensions are all 1 acts as a scalar, so the product is elementwise and
// the shape broadcasts to the longer rank: {1,1,1} with {3,4} gives {1,3,4}. Otherwise the inner
// sizes must meet, and {2,3} with {3,4} drops the 3 to give {2,4}.
TEST_F(FactoryTest, ProductsPickTheirOperator) {
    struct Case {
        std::vector<int> a, b;
        int op;
        std::vector<int> shape;
    } cases[] = {{{1, 1}, {3, 4}, DotProduct, {3, 4}},
                 {{1, 1, 1}, {3, 4}, DotProduct, {1, 3, 4}},
                 {{2, 3}, {3, 4}, MatProduct, {2, 4}}};
    for (const Case& c : cases) {
        ENode* n = mgr->newMul(var("a", c.a), var("b", c.b));
        EXPECT_EQ(n->op, c.op);
        EXPECT_EQ(n->shape, c.shape);
    }
    EXPECT_EQ(mgr->newNeg(var("x", {5}))->shape, std::vector<int>{5});
    // A scalar may stand on either side of an equality; the result takes the shape of the other
    // side, so both orders are checked.
    EXPECT_EQ(mgr->newEqual(var("s"), var("v", {4}))->shape, std::vector<int>{4});
    EXPECT_EQ(mgr->newEqual(var("v", {4}), var("s"))->shape, std::vector<int>{4});
}

// The bound moves to the left so that the constraint reads "something >= 0". For x + 1 >= 2.5 the
// constant becomes 1 - 2.5 = -1.5, merged into the constant already in the sum instead of being
// added as a third child.
TEST_F(FactoryTest, GeConstFoldsIntoANewSum) {
    ENode* x = var("x");
    ENode* one = num(1.0);
    ENode* sum = mgr->newSumOf({x, one});
    ENode* r = mgr->newGeConst(sum, 2.5);
    ASSERT_EQ(r->op, GeZero);
    const ENode* s = r->children[0];
    ASSERT_EQ(s->children.size(), 2u);
    EXPECT_EQ(s->children[0], x);
    EXPECT_DOUBLE_EQ(s->children[1]->value, -1.5);
    // The operand, which other trees may share, is left alone.
    EXPECT_EQ(sum->children[1], one);
    // Writing the folded constant into the existing Number would change the value in other trees
    // that point to it, so the fold has to create a new one.
    EXPECT_EQ(one->value, 1.0);

    // An operand that is not a sum is wrapped in a new Sum of itself and the negated bound.
    ENode* r2 = mgr->newGeConst(x, 2.5);
    ASSERT_TRUE(r2->children[0]->isOp(Sum));
    EXPECT_EQ(r2->children[0]->children[0], x);
    EXPECT_DOUBLE_EQ(r2->children[0]->children[1]->value, -2.5);

    // A sum without a constant gains one as its last child, but only in the new sum: xy keeps 2
    // children while the constraint's sum has 3.
    ENode* xy = mgr->newSumOf({x, var("y")});
    ENode* r3 = mgr->newGeConst(xy, 2.5);
    EXPECT_EQ(xy->children.size(), 2u);
    EXPECT_EQ(r3->children[0]->children.size(), 3u);
    EXPECT_DOUBLE_EQ(r3->children[0]->children[2]->value, -2.5);
}

// Inputs of too low a rank are read as if they had trailing axes of size 1. Two {3} vectors joined
// on axis 2 count as {3,1,1} and give {3,1,2}; two scalars on axis 1 count as {1,1} and give
// {1,2}. A lone input is not padded, so {5} on axis 1 stays {5}.
TEST_F(FactoryTest, ConcatenationPadsMissingAxesWithOne) {
    struct Case {
        std::vector<std::vector<int>> shapes;
        int axis;
        std::vector<int> out;
    } cases[] = {
        {{{2, 3}, {4, 3}}, 0, {6, 3}}, {{{2}, {2}}, 1, {2, 2}},  {{{3}, {3}}, 2, {3, 1, 2}},
        {{{}, {}}, 0, {2}},            {{{}, {}}, 1, {1, 2}},     {{{5}}, 1, {5}},
    };
    for (const Case& c : cases) {
        std::vector<ENode*> ch;
        for (const auto& s : c.shapes) ch.push_back(var("v", s));
        EXPECT_EQ(op(Concat, ch, {c.axis})->shape, c.out);
    }
}

TEST_F(FactoryTest, OperatorAndFunctionShapes) {
    // Shapes align from the right: {3,1} against {4} stretches the 1 to 4 and gains the leading 3,
    // giving {3,4}.
    EXPECT_EQ(op(Add, {var("a", {3, 1}), var("b", {4})})->shape, (std::vector<int>{3, 4}));
    EXPECT_EQ(op(Sum, {var("a", {2, 3}), var("b")})->shape, (std::vector<int>{2, 3}));
    EXPECT_EQ(fun(USER_ABS, {var("a", {2, 3})})->shape, (std::vector<int>{2, 3}));
    EXPECT_EQ(fun(USER_MAXIMUM, {var("a", {2, 3}), var("b", {3})})->shape, (std::vector<int>{2, 3}));
    // The last axes are 3 and 4 and neither is 1, so no broadcast exists and the factory throws
    // instead of choosing a shape.
    EXPECT_THROW(fun(USER_MAXIMUM, {var("a", {2, 3}), var("b", {4})}), BroadcastingDimException);
    EXPECT_TRUE(fun(USER_NORM, {var("a", {2, 3})}, {2})->shape.empty());
    // The node is built by hand so that its shape can be set before inference runs. refreshTree
    // keeps the {7} even though the child is {2}: for this function the shape comes from whoever
    // made the node.
    ENode* mn = mgr->newNode(Function);
    mn->funType = USER_MIN;
    mn->shape = {7};
    mn->children = {var("a", {2})};
    mn->refreshTree();
    EXPECT_EQ(mn->shape, std::vector<int>{7});
    // The output size on an axis is input - kernel + 1, so 5 - 3 + 1 = 3. With {1,2} and {3,3} the
    // first axis would be -1, and with {5} the ranks differ; in both cases no shape is inferred
    // and the given one, here empty, remains.
    struct Conv {
        std::vector<int> x, k, given, out;
    } convs[] = {{{5, 5}, {3, 3}, {}, {3, 3}},
                 {{1, 2}, {3, 3}, {}, {}},
                 {{5}, {3, 3}, {}, {}},
                 // A kernel larger than the input keeps the model's shape.
                 {{3, 3}, {5, 5}, {3, 3}, {3, 3}}};
    for (const Conv& c : convs) {
        ENode* n = mgr->newNode(Function);
        n->funType = USER_CONV2D_VALID;
        n->shape = c.given;
        n->children = {var("x", c.x), dense(std::vector<double>(shapeElementCount(c.k), 1.0), c.k)};
        n->refreshTree();
        EXPECT_EQ(n->shape, c.out);
    }
    // Replacing the children of a matrix product does not infer its shape again: the new operands
    // would give {5,1}, yet {2,4} stays. An elementwise Add does follow its new children, as the
    // next case shows, so code that swaps operands cannot rely on one behaviour for both.
    ENode* mp = op(MatProduct, {var("a", {2, 3}), var("b", {3, 4})});
    mp->setChildren({var("c", {5, 6}), var("d", {6, 1})});
    EXPECT_EQ(mp->shape, (std::vector<int>{2, 4}));
    ENode* ad = op(Add, {var("a", {2}), var("b", {2})});
    ad->setChildren({var("c", {5}), var("d")});
    EXPECT_EQ(ad->shape, std::vector<int>{5});
}

TEST_F(FactoryTest, TensorConstantsRegisterInHandleAndMirror) {
    // An empty shape yields a plain Number with no tensor behind it, so no table entry is made.
    ENode* n = dense({2.5}, {});
    EXPECT_EQ(n->kind, Number);
    EXPECT_TRUE(tables.denseEntries.empty());
    ENode* a = dense({1, 2}, {2});
    ENode* b = dense({1, 2}, {2});
    // Equal contents are not merged; two constants with the same data still have separate
    // payloads.
    EXPECT_NE(a->payload, b->payload);
    ASSERT_GE(a->entityId, 0);
    // The entity id links the node to its table entry. The generated name is built from that id
    // and lives in the entry only; the node's own name stays empty.
    const EntityEntry* e = tables.denseEntry(a->entityId);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "DenseTensor_" + std::to_string(a->entityId));
    EXPECT_EQ(e->kind, DenseTensor);
    EXPECT_TRUE(e->created);
    EXPECT_EQ(e->tensor, a->tensorHandle());
    EXPECT_TRUE(a->name.empty());
    // The two diagonal values expand to a full 2x2 tensor with zeros elsewhere, and the DIAG
    // property records the structure.
    ENode* d = mgr->newDiagConstant({1, 2});
    EXPECT_EQ(d->values(), (std::vector<double>{1, 0, 0, 2}));
    EXPECT_EQ(d->shape, (std::vector<int>{2, 2}));
    EXPECT_EQ(d->property, DIAG);

    SdkTensor* t = nullptr;
    double v = 4.0;
    ASSERT_EQ(admm_create_dense(&t, 0, nullptr, &v), 0);
    // Unlike a dense constant with an empty shape, which turns into a Number, this factory keeps
    // the DenseTensor kind even for a single value of rank 0.
    ENode* like = mgr->newTensorLike(t, {});
    EXPECT_EQ(like->kind, DenseTensor);
    EXPECT_TRUE(like->shape.empty());
    EXPECT_EQ(like->values(), std::vector<double>{4.0});
    // A sparse source or one of another size is refused.
    EXPECT_THROW(mgr->newTensorLike(t, {3}), CPythonGetError);
    // The shape {} now matches the source again, so the refusal that follows can only come from
    // the storage type.
    admm_tensor_toggle_type(t);
    EXPECT_THROW(mgr->newTensorLike(t, {}), CPythonGetError);
    // This test created t itself, so it also has to destroy it.
    admm_destroy_tensor(t);
    // The C interface refuses a negative size.
    EXPECT_THROW(dense({1, 2}, {-1}), CPythonGetError);
    // A model handle that refuses the data: nothing is registered.
    ENodeManager orphan(&tables, nullptr);
    // The orphan manager shares its tables with the fixture's manager, whose constants are already
    // entered, so the count is compared with its earlier value and not with zero.
    std::size_t entries = tables.denseEntries.size();
    EXPECT_THROW(orphan.newDenseConstant({1, 2}, {2}), CPythonGetError);
    EXPECT_EQ(tables.denseEntries.size(), entries);
    ENode* z = mgr->newNamedVariable("z_huber_norm_1");
    EXPECT_EQ(z->kind, Variable);
    EXPECT_EQ(z->name, "z_huber_norm_1");
    EXPECT_TRUE(z->shape.empty());
    EXPECT_EQ(z->var()->rows(), 1);
}

// Assignment replaces the contents of a node in place. The id and mark survive, and a parent that
// already points to the target sees the new children without being relinked.
TEST_F(FactoryTest, AssignAndCollection) {
    ENode* x = var("x");
    ENode* target = op(Add, {x, num(1)});
    ENode* parent = op(Negate, {target});
    ENode* src = op(Sum, {x, var("y"), num(2)});
    int id = target->id;
    target->mark = 5;
    target->assign(src);
    EXPECT_EQ(target->id, id);
    EXPECT_EQ(target->mark, 5);
    EXPECT_EQ(parent->children[0]->children.size(), 3u);
    std::set<Memory> mems;
    // Both operands view the same memory, so the set holds it once.
    op(Add, {x, x})->collectMemories(mems);
    EXPECT_EQ(mems.size(), 1u);
    UdfInfo info;
    info.name = "f";
    info.argNdims = {1};
    ENode* u = fun(USER_UDF_PO, {x});
    // The details are stored in the manager and reached through the node, so one attachment adds
    // one entry to udfInfos.
    mgr->attachUdfInfo(u, info);
    EXPECT_EQ(u->udfInfo()->name, "f");
    EXPECT_EQ(mgr->udfInfos.size(), 1u);
}

TEST_F(FactoryTest, VariableAndSliceLeaves) {
    Memory mem("x", 3);
    ENodeHeader h{-1, Variable, NONE, "x", {3}};
    std::size_t before = mgr->vars.size();
    ENode* x = mgr->newVarNode(std::move(h), Var(mem));
    EXPECT_EQ(x->name, "x");
    EXPECT_EQ(x->shape, std::vector<int>{3});
    // The header's name and shape are moved into the node, not copied, so a caller that passes its
    // header this way must not read them afterwards.
    EXPECT_TRUE(h.name.empty());
    EXPECT_TRUE(h.shape.empty());
    EXPECT_EQ(mgr->vars.size(), before + 1);
    SliceRange r = range1(0, 2);
    ENode* s = mgr->newSliceNode(r);
    // Changing the caller's range after the call must not reach the node, which holds its own copy
    // and still starts at 0.
    r.start[0] = 1;
    EXPECT_EQ(s->kind, Slice);
    EXPECT_EQ(s->sliceRange()->start[0], 0);
    EXPECT_TRUE(s->shape.empty());
}

// These queries reduce a tree to one variable with its coefficients and offsets. An unsuitable
// tree gives empty results and no exception, so callers have to test for emptiness before using
// them.
TEST_F(FactoryTest, SingleVariableForms) {
    ENode* x = var("x", {3});
    ENode* c = dense({1, 2, 3}, {3});
    struct Scaled {
        const char* what;
        ENode* node;
        std::vector<double> coefs;
    } scaled[] = {
        {"3 .* x", op(ElemProduct, {num(3), x}), {3}},
        {"-(2 .* x)", op(Negate, {op(ElemProduct, {num(2), x})}), {-2}},
        {"x", x, {1}},
        {"2 .* c .* x", op(DotProduct, {num(2), c, x}), {2, 4, 6}},
        {"x + 1", op(Add, {x, num(1)}), {}},
    };
    // Constant factors multiply together: 2 .* {1,2,3} .* x gives {2,4,6}, while a purely scalar
    // factor stays a single value. A form that does not match has neither coefficients nor a view.
    for (const Scaled& s : scaled) {
        ScaledVar r = s.node->scaledVarOf();
        EXPECT_EQ(r.coefs, s.coefs) << s.what;
        EXPECT_EQ(r.var.hasView(), !s.coefs.empty()) << s.what;
    }
    ENode* x2 = var("x2", {2});
    ENode* c2 = dense({1, 2}, {2});
    struct Affine {
        const char* what;
        ENode* node;
        std::vector<double> offset, coef;
    } affine[] = {
        {"x", x2, {0, 0}, {1}},
        {"sum(1.5, 3 .* x)", op(Sum, {num(1.5), op(ElemProduct, {num(3), x2})}), {1.5}, {3}},
        {"-(sum(x, c))", op(Negate, {op(Sum, {x2, c2})}), {-1, -2}, {-1}},
        {"x + 1.5", op(Add, {x2, num(1.5)}), {}, {}},
    };
    // A negation flips both parts: -(x + {1,2}) has offset {-1,-2} and coefficient -1. A bare
    // variable gets one zero per element, but a scalar offset stays a single 1.5. The binary Add
    // with the same meaning is not recognised; only Sum is.
    for (const Affine& a : affine) {
        SingleVarAffine r = a.node->singleVarAffineOf();
        EXPECT_EQ(r.offset, a.offset) << a.what;
        EXPECT_EQ(r.coef, a.coef) << a.what;
    }
    ENode* s = var("s");
    // s + 2 >= 0 is solved for the variable's side, which gives the bound -2 with coefficient 1.
    SimpleBound b = mgr->newGeZero(op(Sum, {s, num(2)}))->boundOf();
    EXPECT_EQ(b.values, std::vector<double>{-2});
    EXPECT_EQ(b.coefs, std::vector<double>{1});
    // With the SYM property the same constraint no longer means an elementwise bound, so no values
    // are returned.
    ENode* sym = mgr->newGeZero(s);
    sym->property = SYM;
    EXPECT_TRUE(sym->boundOf().values.empty());

    // The right side is not divided by the coefficient: 2 .* x == {4,6} yields the values 4 and 6
    // with coefficient 2, and the division is left to the caller.
    SimpleBound f = mgr->newEqual(op(ElemProduct, {num(2), x2}), dense({4, 6}, {2}))->fixOf();
    EXPECT_EQ(f.values, (std::vector<double>{4, 6}));
    EXPECT_EQ(f.coefs, std::vector<double>{2});
    ENode* m = var("m", {2, 2});
    // Matrix values come out column by column, so the row-wise {1,2,3,4} becomes {1,3,2,4}.
    SimpleBound fm = mgr->newEqual(op(ElemProduct, {num(2), m}), dense({1, 2, 3, 4}, {2, 2}))->fixOf();
    EXPECT_EQ(fm.values, (std::vector<double>{1, 3, 2, 4}));
    // A single constant value applies to every element of the variable.
    SimpleBound f3 = mgr->newEqual(x, num(3))->fixOf();
    EXPECT_EQ(f3.values, (std::vector<double>{3, 3, 3}));
}

// A node reached through two parents is walked twice, once below each: c appears under both a and
// b. Work that must happen once per node therefore needs its own record of what was seen.
TEST_F(FactoryTest, WalksGoOncePerPath) {
    ENode* c = var("c");
    ENode* a = op(Negate, {c});
    ENode* b = op(Group, {c});
    ENode* root = op(Add, {a, b});
    std::vector<std::string> events;
    auto name = [&](ENode* n) { return n == c ? "c" : n == a ? "a" : n == b ? "b" : "r"; };
    // The second callback runs after the third, although it is passed first: in the expected
    // events "er" comes before "vr". The last one fires once the children are done.
    root->traverse([](ENode* n) { return n != nullptr; },
                   [&](ENode* n) { events.push_back(std::string("v") + name(n)); },
                   [&](ENode* n) { events.push_back(std::string("e") + name(n)); },
                   [&](ENode* n) { events.push_back(std::string("l") + name(n)); });
    std::vector<std::string> expected = {"er", "vr", "ea", "va", "ec", "vc", "lc", "la",
                                         "eb", "vb", "ec", "vc", "lc", "lb", "lr"};
    EXPECT_EQ(events, expected);
    int leaves = 0;
    int ctx = 0;
    // The context pointer is handed unchanged to the callbacks, and c is again left twice because
    // it has two parents.
    ENode::traverseWith(
        &ctx, root, [](ENode*) { return true; }, [](void*, ENode*) {}, [](void*, ENode*) {},
        [&](void* p, ENode* n) {
            EXPECT_EQ(p, &ctx);
            if (n == c) ++leaves;
        });
    EXPECT_EQ(leaves, 2);
    std::vector<ENode*> pre;
    root->collectPreorder(pre);
    EXPECT_EQ(pre, (std::vector<ENode*>{root, a, c, b, c}));
    // An empty callback is not skipped: calling it throws, so all four must be supplied even when
    // they do nothing.
    EXPECT_THROW(root->traverse([](ENode*) { return true; }, {}, [](ENode*) {}, [](ENode*) {}),
                 std::bad_function_call);
}

}  // namespace
}  // namespace factory_test
}  // namespace zq::treetest
