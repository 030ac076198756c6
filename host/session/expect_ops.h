// Copyright 2026 The ORVELT Authors.
//
// The comparisons an expectation makes, shared by its two files.
#ifndef ORVELT_SESSION_EXPECT_OPS_H_
#define ORVELT_SESSION_EXPECT_OPS_H_

#include <optional>
#include <string>
#include <vector>

namespace orvelt::session {

// Comparison operators of expect.
enum class Op { kEq, kNe, kLt, kLe, kGt, kGe };

// Takes the exact spelling, so a single = gives nothing.
inline std::optional<Op> parseOp(const std::string &word) {
  static const std::pair<const char *, Op> kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe},
                                                     {"<", Op::kLt},  {"<=", Op::kLe},
                                                     {">", Op::kGt},  {">=", Op::kGe}};
  for (const auto &[name, op] : kOps) {
    if (word == name) {
      return op;
    }
  }
  return std::nullopt;
}

// Both sides share one T, so a mix of signed and unsigned doesn't compile. With doubles, a NaN on
// either side fails every operator but !=.
template <typename T>
bool compare(T a, Op op, T b) {
  switch (op) {
    case Op::kEq:
      return a == b;
    case Op::kNe:
      return a != b;
    case Op::kLt:
      return a < b;
    case Op::kLe:
      return a <= b;
    case Op::kGt:
      return a > b;
    case Op::kGe:
      return a >= b;
  }
  return false;
}

// Splits [op] <value> from w[from] on.
inline bool opAndValue(const std::vector<std::string> &w, size_t from, Op *op, std::string *value) {
  // A lone word is taken as the value even if it spells an operator; the caller's parser has to
  // judge it.
  if (w.size() == from + 1) {
    *op = Op::kEq;
    *value = w[from];
    return true;
  }
  if (w.size() == from + 2) {
    if (auto o = parseOp(w[from])) {
      *op = *o;
      *value = w[from + 1];
      return true;
    }
  }
  // Neither output has been written on this path, so the caller must not read them.
  return false;
}

}  // namespace orvelt::session

#endif  // ORVELT_SESSION_EXPECT_OPS_H_
