// Runs every workload twice, from a fresh copy of this binary in a new directory on disk and on
// /dev/shm (the store's application directory is its executable's), then prints one table:
// library, baseline, ratio, and the peak memory of the list loads.
//
//   vaultry_bench [benchmark options, e.g. --benchmark_filter=deal --benchmark_min_time=2]
//
// Each workload runs five times, interleaved with the others, and the table shows the median.
// VAULTRY_BENCH_DISK names the directory for the disk run (default /var/tmp).
//
//   vaultry_bench --scaling [--quick] [OUTPUT]
//
// runs the scaling measurements instead (bench/Scaling.h; VAULTRY_BENCH_SCALING names the
// results file of its process).
//
// The same binary serves as the workloads' process (VAULTRY_BENCH_RESULTS names its results
// file; with VAULTRY_BENCH_COUNT=1 each workload runs a fixed number of iterations for
// bench/count-instructions.sh), as one cold start (VAULTRY_BENCH_COLD), and lists the families
// for that script (VAULTRY_BENCH_FAMILIES).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Counting.h"
#include "bench/Scaling.h"
#include "bench/Workloads.h"

namespace {

using vaultry::bench::Families;
using vaultry::bench::Family;

constexpr const char* kResultsVariable = "VAULTRY_BENCH_RESULTS";
constexpr const char* kScalingVariable = "VAULTRY_BENCH_SCALING";

struct Result {
    double nanoseconds = 0;
    std::map<std::string, double> counters;
};
using Results = std::map<std::string, Result>;

// Collects every run besides printing it, and writes them as "name<TAB>ns<TAB>k=v ..." lines.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // A reporter given to the library keeps the options it is made with; the library's own
    // check for a terminal applies only to the reporter it would make itself.
    CollectingReporter(std::string path, OutputOptions options)
        : ConsoleReporter(options), m_path(std::move(path)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            // With repetitions, the median stands for the workload (it is reported after the
            // single runs, so its line is the one read back).
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_lines << run.run_name.function_name << '\t' << seconds * 1e9 << '\t'
                    << "iterations=" << run.iterations << ' ';
            for (const auto& [name, counter] : run.counters) {
                m_lines << name << '=' << counter.value << ' ';
            }
            m_lines << '\n';
        }
    }

    bool Write() const {
        std::ofstream out(m_path);
        out << m_lines.str();
        return static_cast<bool>(out) && !m_failed;
    }

private:
    std::string m_path;
    std::ostringstream m_lines;
    bool m_failed = false;
};

int RunChild(int argc, char** argv, const char* resultsPath) {
    benchmark::Initialize(&argc, argv);
    vaultry::bench::RegisterWorkloads();
    // Colour only on a terminal, so that output sent to a file or a pipe is plain text.
    CollectingReporter reporter(resultsPath, isatty(STDOUT_FILENO) != 0
                                                 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Write() ? 0 : 1;
}

std::string SelfPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

Results ReadResults(const std::string& path) {
    Results results;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        Result result;
        std::string counters;
        std::getline(fields, name, '\t');
        fields >> result.nanoseconds;
        fields.ignore(1);
        std::getline(fields, counters);
        std::istringstream pairs(counters);
        for (std::string pair; pairs >> pair;) {
            const auto equals = pair.find('=');
            result.counters[pair.substr(0, equals)] = std::stod(pair.substr(equals + 1));
        }
        results[name] = result;
    }
    return results;
}

// Runs a copy of this binary in a new directory under base, as the store's application
// directory, with variable naming a results file in that directory and args after the
// program's name; collect(path) reads the results before the directory and the files the
// store made in it are removed.
bool RunCopy(const std::string& base, const char* variable, std::vector<std::string> args,
             const std::function<void(const std::string&)>& collect) {
    std::string dir = base + "/vaultry-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror(base.c_str());
        return false;
    }
    const std::string copy = dir + "/vaultry_bench";
    const std::string resultsPath = dir + "/results.tsv";
    bool ok = CopyFile(SelfPath(), copy);
    if (ok) {
        std::fprintf(stderr, "== workloads in %s\n", dir.c_str());
        args.insert(args.begin(), copy);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) {
                _exit(127);
            }
            setenv(variable, resultsPath.c_str(), 1);
            std::vector<char*> pointers;
            for (std::string& arg : args) {
                pointers.push_back(arg.data());
            }
            pointers.push_back(nullptr);
            execv(copy.c_str(), pointers.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        collect(resultsPath);
    }
    const std::string remove = "rm -rf '" + dir + "'";
    if (std::system(remove.c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    return ok;
}

// Runs the workloads from a copy of this binary in a new directory under base.
bool RunIn(const std::string& base, int argc, char** argv, Results& results) {
    // Five repetitions by default, in random order across the workloads and reported by their
    // median: on a shared machine one run can land in another process's burst, and a library
    // run and its baseline should not meet different bursts. Options given later override
    // these.
    std::vector<std::string> args = {"--benchmark_repetitions=5",
                                     "--benchmark_enable_random_interleaving=true"};
    args.insert(args.end(), argv + 1, argv + argc);
    return RunCopy(base, kResultsVariable, args,
                   [&](const std::string& path) { results = ReadResults(path); });
}

std::string Duration(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 1e9) {
        std::snprintf(text, sizeof text, "%.2f s", nanoseconds / 1e9);
    } else if (nanoseconds >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f us", nanoseconds / 1e3);
    }
    return text;
}

std::string Machine() {
    std::string model = "unknown processor";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname system{};
    uname(&system);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
           system.release;
}

void PrintTable(const std::vector<std::pair<std::string, Results>>& media) {
    std::printf("\nMachine: %s\n\n", Machine().c_str());
    std::printf("| Member, workload | Baseline | Medium | Library | Baseline | Ratio |\n");
    std::printf("|---|---|---|---:|---:|---:|\n");
    for (const Family& family : Families()) {
        for (const auto& baseline : family.baselines) {
            for (const auto& [medium, results] : media) {
                const auto library = results.find(family.key + "/library");
                const auto other = results.find(family.key + "/" + baseline.side);
                if (library == results.end() || other == results.end()) {
                    continue;
                }
                std::printf("| %s | %s | %s | %s | %s | %.2f |\n", family.title.c_str(),
                            baseline.label.empty() ? "same statements" : baseline.label.c_str(),
                            medium.c_str(), Duration(library->second.nanoseconds).c_str(),
                            Duration(other->second.nanoseconds).c_str(),
                            library->second.nanoseconds / other->second.nanoseconds);
            }
        }
    }
    std::printf("\n| Peak memory of a list load | Medium | Library | Baseline | Records |\n");
    std::printf("|---|---|---:|---:|---:|\n");
    for (const Family& family : Families()) {
        for (const auto& [medium, results] : media) {
            const auto library = results.find(family.key + "/library");
            const auto other = results.find(family.key + "/baseline");
            if (library == results.end() || other == results.end() ||
                library->second.counters.count("peak_MiB") == 0) {
                continue;
            }
            const double records = library->second.counters.at("records_MiB");
            const double peak = library->second.counters.at("peak_MiB");
            const double otherPeak = other->second.counters.at("peak_MiB");
            std::printf("| %s | %s | %.1f MiB (%.2fx) | %.1f MiB (%.2fx) | %.1f MiB |\n",
                        family.title.c_str(), medium.c_str(), peak, peak / records, otherPeak,
                        otherPeak / records, records);
        }
    }
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// vaultry_bench --scaling [--quick] [OUTPUT]: the scaling run (bench/Scaling.h) in a copy of
// this binary on /dev/shm (VAULTRY_BENCH_SCALING_DIR names another place), its lines written to
// OUTPUT (default scaling-data.tsv) after lines that describe the machine, the processors this
// run may use and the load around it.
int RunScalingCopy(int argc, char** argv) {
    bool quick = false;
    std::string output = "scaling-data.tsv";
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            output = argv[i];
        }
    }
    const char* place = std::getenv("VAULTRY_BENCH_SCALING_DIR");
    const std::string base = place != nullptr && *place != '\0' ? place : "/dev/shm";
    std::ostringstream meta;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    meta << "meta\tmachine\t" << Machine() << "\nmeta\tdate\t" << date << "\nmeta\tcpus\t"
         << CPU_COUNT(&allowed) << "\nmeta\tplace\t" << base << "\nmeta\tload_before\t"
         << LoadAverage() << '\n';
    std::string lines;
    const bool ok =
        RunCopy(base, kScalingVariable,
                quick ? std::vector<std::string>{"--quick"} : std::vector<std::string>{},
                [&](const std::string& path) {
                    std::ifstream in(path);
                    std::ostringstream all;
                    all << in.rdbuf();
                    lines = all.str();
                });
    std::ofstream out(output);
    out << meta.str() << lines << "meta\tload_after\t" << LoadAverage() << '\n';
    out.close();
    if (!out) {
        std::perror(output.c_str());
        return 1;
    }
    std::fprintf(stderr, "== scaling results in %s\n", output.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* resultsPath = std::getenv(kScalingVariable)) {
        return vaultry::bench::RunScaling(resultsPath,
                                          argc > 1 && std::strcmp(argv[1], "--quick") == 0);
    }
    if (argc > 1 && std::strcmp(argv[1], "--scaling") == 0) {
        return RunScalingCopy(argc, argv);
    }
    if (const char* side = std::getenv("VAULTRY_BENCH_COLD")) {
        return vaultry::bench::RunColdStart(side);
    }
    if (std::getenv("VAULTRY_BENCH_FAMILIES") != nullptr) {
        // For bench/count-instructions.sh: key, title and sides of every family.
        for (const Family& family : Families()) {
            std::printf("%s\t%s", family.key.c_str(), family.title.c_str());
            for (const auto& baseline : family.baselines) {
                std::printf("\t%s", baseline.side.c_str());
            }
            std::printf("\n");
        }
        return 0;
    }
    if (vaultry::bench::CountingMode() && !vaultry::bench::CanCount()) {
        std::fprintf(stderr,
                     "this build cannot count instructions: valgrind's headers were "
                     "missing when it was compiled\n");
        return 1;
    }
    if (const char* resultsPath = std::getenv(kResultsVariable)) {
        return RunChild(argc, argv, resultsPath);
    }
    const char* disk = std::getenv("VAULTRY_BENCH_DISK");
    const std::vector<std::pair<std::string, std::string>> places = {
        {"disk", disk != nullptr && *disk != '\0' ? disk : "/var/tmp"}, {"shm", "/dev/shm"}};
    std::vector<std::pair<std::string, Results>> media;
    bool ok = true;
    for (const auto& [medium, base] : places) {
        Results results;
        ok = RunIn(base, argc, argv, results) && ok;
        media.emplace_back(medium, std::move(results));
    }
    PrintTable(media);
    return ok ? 0 : 1;
}
