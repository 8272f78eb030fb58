// Parameters: named leaves whose entries are data supplied from outside the
// model's structure.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "expr/Value.h"

namespace zq {

// A named leaf without entries; the subclasses below hold values.
class Param : public Value, public ValueCommonCRTP<Param> {
public:
    std::string name;

    explicit Param(std::string name);
    // Shape stored as given, without the positivity check of the setters.
    Param(std::string name, int rows, int cols);

    // id x 1024 + 8 for a 1 x 1 parameter, + 9 otherwise.
    ID key() const override;
    bool containsParam() const override { return true; }
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    // The name is an identifier.
    bool checkShape() const override;

    // Bytes of the stored entries.
    virtual std::size_t dataSize() const { return 0; }
    // Address of stored entry i where the class keeps a plain array (the
    // column parameter), else null.
    virtual const double* dataPtr(int i) const;
    virtual double* mutableDataPtr(int i);

    // Declaration text: "PARAM name[r][c] = [...]" (see the parameter tests).
    std::ostream& print(std::ostream& os) const;
};

class ScalarParam : public Param, public ValueCommonCRTP<ScalarParam> {
public:
    double value;
    ScalarParam(std::string name, double value);
    double get(int, int) const override { return value; }
    void set(int, int, double x) override { value = x; }
    std::size_t dataSize() const override { return sizeof(double); }
};

// An n x 1 parameter; the entries are the vector base.
class OneColMatrixParam : public Param, public std::vector<double>, public ValueCommonCRTP<OneColMatrixParam> {
public:
    bool isColumn = true;

    OneColMatrixParam(std::string name, int n);
    OneColMatrixParam(std::string name, const std::vector<double>& values);
    OneColMatrixParam(std::string name, int n, const double* data);

    using Value::at;
    const std::vector<double>& values() const { return *this; }

    double get(int i, int j) const override {
        return (*this)[static_cast<std::size_t>(isColumn ? i : j)];
    }
    void set(int i, int j, double x) override { (*this)[static_cast<std::size_t>(isColumn ? i : j)] = x; }
    std::size_t dataSize() const override { return size() * sizeof(double); }
    // Throws OUT_BOUNDARY_Exception for i outside the entries.
    const double* dataPtr(int i) const override;
    double* mutableDataPtr(int i) override;
};

// A rows x cols parameter stored column by column.
class DenseMatParam : public Param, public ValueCommonCRTP<DenseMatParam> {
public:
    std::vector<double> entries;

    DenseMatParam(std::string name, int rows, int cols);
    // One inner vector per row; every row must have the first row's length.
    DenseMatParam(std::string name, const std::vector<std::vector<double>>& rowList);
    DenseMatParam(std::string name, int rows, int cols, const double* data);

    double get(int i, int j) const override { return entries[index(i, j)]; }
    void set(int i, int j, double x) override { entries[index(i, j)] = x; }
    std::size_t dataSize() const override { return entries.size() * sizeof(double); }

private:
    std::size_t index(int i, int j) const {
        return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(rows);
    }
};

using ParamPtr = std::shared_ptr<Param>;

// A rows x cols parameter named "sample" + (next id + 1), entries drawn from
// rand() in -5 .. 5, checked like every built value.
std::shared_ptr<DenseMatParam> makeSampleParam(int rows, int cols);
// v is the shared zero parameter, or a numeric 1 x 1 value holding exactly 0.
bool isZeroParam(const Value& v);

// Listing text of a parameter handle ("Unknown para" for an empty handle or a
// parameter without entries); sets the stream's precision to 3.
std::ostream& operator<<(std::ostream& os, const ParamPtr& p);

}  // namespace zq
