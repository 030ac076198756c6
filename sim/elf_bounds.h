// Copyright 2026 The ORVELT Authors.
//
// A shared object checked before the dynamic loader maps it: the loader trusts the file's
// headers, and a truncated file makes it touch pages past the end (SIGBUS).
#ifndef ORVELT_SIM_ELF_BOUNDS_H_
#define ORVELT_SIM_ELF_BOUNDS_H_

#include <string>

namespace orvelt::sim {

//! Why the file at path cannot be a whole shared object of this process's ELF class, or empty:
//! it must be a regular file holding an ELF header, and the program header table, every
//! segment's file bytes, the section header table and every section with file bytes must lie
//! within it.
std::string elfBoundsProblem(const std::string &path);

}  // namespace orvelt::sim

#endif  // ORVELT_SIM_ELF_BOUNDS_H_
