/*
 * Sums time and calls per name: a PROBE(n) object adds its lifetime to the entry for n, and the
 * table prints its totals to stderr when destroyed at exit.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <mutex>
namespace probe {
struct Table {
    std::map<std::string, std::pair<double, long>> t;
    ~Table() {
        for (auto& [k, v] : t) std::fprintf(stderr, "PROBE %-40s %10.3f ms total %8ld calls\n", k.c_str(), v.first * 1e3, v.second);
    }
};
inline Table& table() { static Table t; return t; }
struct Scope {
    const char* name;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    explicit Scope(const char* n) : name(n) {}
    ~Scope() {
        auto& e = table().t[name];
        e.first += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        e.second++;
    }
};
}
#define PROBE_CAT2(a, b) a##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)
#define PROBE(n) probe::Scope PROBE_CAT(probe_, __LINE__)(n)
