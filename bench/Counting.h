// Instruction counts under callgrind. bench/count-instructions.sh starts the benchmark with
// collection off; it is on only while a workload's timed loop runs (Timed) and off while its
// timing is paused (Pause, Resume), so the fixtures, the result checks and the benchmark
// library's own work are not counted. Outside callgrind the requests cost a few instructions.
//
// In counting mode (VAULTRY_BENCH_COUNT=1) every workload runs a fixed number of iterations, so
// a count divides by a known number.
#ifndef VAULTRY_BENCH_COUNTING_H
#define VAULTRY_BENCH_COUNTING_H

#include <benchmark/benchmark.h>

namespace vaultry::bench {

// Whether this build can switch callgrind's collection (valgrind's headers were found).
bool CanCount();
bool CountingMode();
void StartCounting();
void StopCounting();

// The timed loop, counted: for (auto _ : Timed(state)) { ... }.
class Timed {
public:
    explicit Timed(benchmark::State& state) : m_state(state) {}

    class Iterator {
    public:
        explicit Iterator(benchmark::State::StateIterator inner) : m_inner(inner) {}
        auto operator*() const { return *m_inner; }
        Iterator& operator++() {
            ++m_inner;
            return *this;
        }
        bool operator!=(const Iterator& end) const {
            const bool more = m_inner != end.m_inner;
            if (!more) {
                StopCounting();
            }
            return more;
        }

    private:
        benchmark::State::StateIterator m_inner;
    };

    Iterator begin() {
        Iterator first(m_state.begin());
        StartCounting();
        return first;
    }
    Iterator end() { return Iterator(m_state.end()); }

private:
    benchmark::State& m_state;
};

inline void Pause(benchmark::State& state) {
    StopCounting();
    state.PauseTiming();
}

inline void Resume(benchmark::State& state) {
    state.ResumeTiming();
    StartCounting();
}

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_COUNTING_H
