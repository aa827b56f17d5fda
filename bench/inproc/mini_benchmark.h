// A small stand-in for the part of Google Benchmark that the in-process benchmarks use, for
// the Windows build (Google Benchmark is not packaged for mingw-w64). Each case runs with a
// growing number of iterations until one run takes at least 0.2 s; the time per iteration of
// that run is printed, in the columns of Google Benchmark's console output.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace benchmark {

class State {
public:
    State(int64_t in_iterations, int64_t in_arg) : m_iterations(in_iterations), m_arg(in_arg) {}

    // The loop variable is never used; the attribute keeps the compiler from saying so.
    struct __attribute__((unused)) Value {};
    struct Iterator {
        State* p_state;
        int64_t left;
        bool operator!=(const Iterator&) const { return left != 0; }
        void operator++() { --left; }
        Value operator*() const { return Value{}; }
    };
    Iterator begin() {
        resume_clock();
        return Iterator{this, m_iterations};
    }
    Iterator end() {
        return Iterator{this, 0};
    }

    int64_t range(int) const { return m_arg; }
    int64_t iterations() const { return m_iterations; }
    void PauseTiming() { m_elapsed += clock() - m_started; }
    void ResumeTiming() { resume_clock(); }
    void SetItemsProcessed(int64_t in_items) { m_items = in_items; }
    int64_t items() const { return m_items; }
    void SkipWithError(const char* in_message) {
        m_error = in_message;
        m_iterations = 0;
    }

    // Called by the runner once the loop has ended.
    double finish() {
        PauseTiming();
        return m_elapsed;
    }
    const std::string& error() const { return m_error; }

private:
    static double clock() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void resume_clock() { m_started = clock(); }

    int64_t m_iterations;
    int64_t m_arg;
    int64_t m_items = 0;
    double m_started = 0;
    double m_elapsed = 0;
    std::string m_error;
};

template <class T>
inline void DoNotOptimize(T& in_value) {
    asm volatile("" : : "r,m"(in_value) : "memory");
}
template <class T>
inline void DoNotOptimize(const T& in_value) {
    asm volatile("" : : "r,m"(in_value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

namespace internal {

using Function = void (*)(State&);

struct Case {
    std::string name;
    Function function;
    std::vector<int64_t> args;
    Case* Arg(int64_t in_arg) {
        args.push_back(in_arg);
        return this;
    }
};

inline std::vector<Case*>& cases() {
    static std::vector<Case*> all;
    return all;
}

inline Case* add(const char* in_name, Function in_function) {
    cases().push_back(new Case{in_name, in_function, {}});
    return cases().back();
}

inline void run_one(const std::string& in_name, Function in_function, int64_t in_arg) {
    constexpr double kMinSeconds = 0.2;
    for (int64_t iterations = 1;; iterations *= 4) {
        State state(iterations, in_arg);
        in_function(state);
        const double seconds = state.finish();
        if (!state.error().empty()) {
            std::printf("%-44s ERROR: %s\n", in_name.c_str(), state.error().c_str());
            return;
        }
        if (seconds >= kMinSeconds || iterations >= (int64_t{1} << 40)) {
            std::printf("%-44s %10.0f ns %12lld", in_name.c_str(), seconds * 1e9 / static_cast<double>(iterations),
                        static_cast<long long>(iterations));
            if (state.items() > 0) std::printf(" items_per_second=%.0f/s", static_cast<double>(state.items()) / seconds);
            std::printf("\n");
            return;
        }
    }
}

// Runs every case, or with --benchmark_filter=TEXT among the arguments only the cases whose
// name (with its argument, "set_controls/8") contains TEXT: a plain substring, not Google
// Benchmark's regular expression.
inline int run_all(int argc = 0, char** argv = nullptr) {
    std::string filter;
    const std::string option = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(option, 0) == 0) filter = std::string(argv[i]).substr(option.size());
    const auto wanted = [&](const std::string& in_name) { return in_name.find(filter) != std::string::npos; };
    std::printf("%-44s %13s %12s\n", "Benchmark", "Time", "Iterations");
    std::printf("%s\n", std::string(71, '-').c_str());
    for (Case* one : cases()) {
        if (one->args.empty() && wanted(one->name)) run_one(one->name, one->function, 0);
        for (int64_t arg : one->args) {
            const std::string name = one->name + "/" + std::to_string(arg);
            if (wanted(name)) run_one(name, one->function, arg);
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace internal
}  // namespace benchmark

#define DIALTROVE_BENCH_CONCAT2(a, b) a##b
#define DIALTROVE_BENCH_CONCAT(a, b) DIALTROVE_BENCH_CONCAT2(a, b)
#define BENCHMARK(function)                                                              \
    static ::benchmark::internal::Case* DIALTROVE_BENCH_CONCAT(benchmark_case_, __LINE__) \
        [[maybe_unused]] = ::benchmark::internal::add(#function, function)
#define BENCHMARK_MAIN() \
    int main() { return ::benchmark::internal::run_all(); }
