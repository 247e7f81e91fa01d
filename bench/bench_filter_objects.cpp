// The objects list's rebuild (FilterObjects) on a 25,000-record "mvd":
// sort column 1, one filter text that keeps a sixth of the records.
// Beside it, in the same run, the reference: a plain std::sort of the same
// 25,000 keys (the "0"/"1" + name texts) by byte order.  Goal: the 99th
// percentile of the rebuild below 25 ms, half the period of the main
// window's 50 ms timer.
//
//   bench_filter_objects [--records N] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "desk/desk_main.h"
#include "desk/objects_list.h"
#include "platform/cp1251.h"
#include "platform/event_loop.h"
#include "tests/desk/mvd_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    int records = 25000, rounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--records") records = std::atoi(argv[i + 1]);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    const char* streets[] = {"Ленина", "Мира", "Садовая", "Лесная", "Советская", "Гагарина"};
    const char* cities[] = {"Омск", "Тара", "Исилькуль", "Калачинск"};
    std::vector<mvd_test::Object> objects;
    std::vector<std::string> keys;
    objects.reserve(static_cast<size_t>(records));
    for (int k = 0; k < records; ++k) {
        // Names in a scrambled order, so that the sort has work to do.
        const unsigned n = static_cast<unsigned>(k) * 2654435761u % 1000003u;
        const int32_t st = k % 17 == 0 ? 2 : 1;
        objects.emplace_back(st, "Объект " + std::to_string(n), cities[k % 4], "Охрана " + std::to_string(k % 40),
                             "8-3812-" + std::to_string(100000 + k), std::string("ул. ") + streets[k % 6] + " " +
                                                                     std::to_string(k % 200),
                             static_cast<int64_t>((uint64_t{4} << 32) | static_cast<uint32_t>(k)));
        keys.push_back((st == 1 ? "1" : "0") + platform::W(objects.back().name));
    }
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main(loop, views, "/nonexistent/");
    desk::ReadInterfaceTexts({}, main.Texts);
    if (!mvd_test::LoadMvd(main, objects)) {
        std::fprintf(stderr, "the table did not load\n");
        return 1;
    }
    desk::ObjectsList list(main);
    list.Edit1.SetText(platform::W("ленина"));  // a sixth of the records

    std::vector<double> filter, plain;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        list.FilterObjects();
        filter.push_back(Ms(t0));
        std::vector<std::string> copy = keys;
        t0 = Clock::now();
        std::sort(copy.begin(), copy.end());
        plain.push_back(Ms(t0));
    }
    const double fMed = bench::Percentile(filter, 0.5), f99 = bench::Percentile(filter, 0.99);
    const double sMed = bench::Percentile(plain, 0.5), s99 = bench::Percentile(plain, 0.99);
    std::printf("records %d, rounds %d, visible rows %zu\n", records, rounds, list.Rows.size());
    std::printf("FilterObjects      median %.2f ms  p99 %.2f ms\n", fMed, f99);
    std::printf("plain sort (ref.)  median %.2f ms  p99 %.2f ms\n", sMed, s99);
    std::printf("ratio to reference: median %.2fx  p99 %.2fx\n", fMed / sMed, f99 / s99);
    std::printf("goal p99 below 25 ms: %s\n", f99 < 25.0 ? "met" : "NOT met");
    return 0;
}
