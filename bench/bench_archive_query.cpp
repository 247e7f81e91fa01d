// Archive queries of the real server over a month of day archives: 30 day
// trios of 20,000 records each (the reports' record types, 1,000 objects,
// texts), written with the archive writer.  The server answers a mode-2
// extract, a mode-6 count and a mode-7 list over the month, each timed from
// the request to the polled result (median of 5); the reference is this
// program reading the same files whole and walking every index entry, in
// the same run.  The server's peak resident set is read before and after,
// beside three day trios plus the largest report.
//
// Usage: bench_archive_query [--server PATH] [--make-demo PATH]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "server/threads/archive_files.h"
#include "tables/archive_format.h"

namespace {

using bench::Clock;

constexpr char kPassword[] = "bench";
constexpr int kDays = 30;
constexpr int kRecordsPerDay = 20000;
constexpr int kObjects = 1000;
constexpr int kRuns = 5;
pid_t g_server = -1;

std::string Stem(int day) {
    char s[16];
    std::snprintf(s, sizeof s, "sk8_202401%02d", day);
    return s;
}

// The month, with a spread of types, objects and texts.
int64_t WriteMonth(const std::string& folder) {
    const uint16_t types[] = {4, 5, 14, 33, 12, 72, 260, 256, 1025};
    int64_t bytes = 0;
    for (int day = 1; day <= kDays; ++day) {
        server::SoobArchive a;
        if (!a.Open(folder, Stem(day), archive::kDay, {2024, 1, day, 0, 0, 0}, [](std::string_view) {})) return -1;
        std::vector<int32_t> texts;
        for (int t = 0; t < 200; ++t)
            texts.push_back(static_cast<int32_t>(
                a.AppendText(platform::W(t % 3 ? "Вызов наряда " : "Тревога ") + std::to_string(t), false,
                             [](std::string_view) {})));
        for (int i = 0; i < kRecordsPerDay; ++i) {
            const uint16_t type = types[i % std::size(types)];
            const archive::RecordLayout* layout = archive::FindRecordLayout(type);
            std::string block(layout->size, '\0');
            const int32_t object = (i * 7) % kObjects;
            const int32_t text = texts[static_cast<size_t>(i % texts.size())];
            const size_t objectAt = type >= 256 && type != 256 ? 0 : 1;
            std::memcpy(block.data() + objectAt, &object, 4);
            // Every int32 text slot after the object gets a text.
            for (const size_t at : {5, 9, 13, 17}) {
                if (at + 4 <= block.size()) std::memcpy(block.data() + at, &text, 4);
            }
            const int s = i * 86400 / kRecordsPerDay;
            const std::string time{static_cast<char>(s / 3600), static_cast<char>(s / 60 % 60), static_cast<char>(s % 60)};
            const int64_t at = a.RecordEnd();
            a.AppendRecord(time + block);
            a.AppendIndex(archive::IndexEntry(type, static_cast<int32_t>(at)));
        }
        for (auto ext : {archive::kIndexExt, archive::kRecordExt, archive::kPoolExt})
            bytes += platform::FileSize(archive::ArchiveFile(folder, Stem(day), ext));
    }
    return bytes / kDays;
}

// The reference: every trio read whole, every index entry walked.
int64_t ReadMonth(const std::string& folder) {
    int64_t sum = 0;
    for (int day = 1; day <= kDays; ++day) {
        std::string index, records, pool;
        platform::ReadWholeFile(archive::ArchiveFile(folder, Stem(day), archive::kIndexExt), index);
        platform::ReadWholeFile(archive::ArchiveFile(folder, Stem(day), archive::kRecordExt), records);
        platform::ReadWholeFile(archive::ArchiveFile(folder, Stem(day), archive::kPoolExt), pool);
        for (size_t p = 5; p + archive::kIndexEntrySize <= index.size(); p += archive::kIndexEntrySize) {
            int32_t off = 0;
            std::memcpy(&off, index.data() + p + 3, 4);
            if (off >= 0 && static_cast<size_t>(off) < records.size()) sum += static_cast<uint8_t>(records[static_cast<size_t>(off)]);
        }
        sum += static_cast<int64_t>(pool.size());
    }
    return sum;
}

int64_t PeakKiB(pid_t pid) {
    const std::string status = bench::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
}

// Polls until a message with the code is queued; its size, -1 on time-out.
// The bench polls every millisecond, so that the figure is the server's own
// time plus less than a millisecond of waiting for the next poll; a desk
// polls every 500 ms, which would measure its own period instead.
int64_t PollFor(bench::Workstation& w, uint32_t code) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const std::string& poll = w.Exchange(0x02000000, "");
        size_t at = 19;
        while (poll.size() > 18 && at + 18 <= poll.size()) {
            auto h = protocol::MessageHeader::Decode(std::string_view(poll).substr(at));
            if (!h) break;
            if (h->MsgCode == code) return h->PayloadLength;
            at += 18 + static_cast<size_t>(h->PayloadLength);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string serverBin = bench::Beside(argv[0], "../server/server");
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--server") serverBin = argv[i + 1];
        else if (a == "--make-demo") demoBin = argv[i + 1];
    }
    bench::BoundRun(600, "bench_archive_query", [] {
        if (g_server > 0) ::kill(g_server, SIGKILL);
    });
    bench::TempFolder folder("bench_archive");
    if (!folder.ok()) return 1;
    const std::string dir = folder.path();
    const int port = bench::MakeDemoFolder(demoBin, dir, kPassword);
    if (port == 0) return 1;
    const std::string soob = dir + "soob/";
    std::filesystem::create_directories(soob);
    const int64_t trioBytes = WriteMonth(soob);
    if (trioBytes < 0) return 1;

    bench::Workstation w(port);
    if (!bench::StartAndJoin(g_server, serverBin, dir, port, kPassword, w)) return 1;
    const int64_t peakBefore = PeakKiB(g_server);

    std::vector<double> raw;
    int64_t sink = 0;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        sink += ReadMonth(soob);
        raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double rawMs = Median(raw);

    const double from = platform::EncodeDate(2024, 1, 1), to = platform::EncodeDate(2024, 1, 30) + 0.99999;
    std::string objects;
    platform::ByteWriter ow(objects);
    ow.i32(kObjects);
    for (int o = 0; o < kObjects; ++o) ow.i32(o);
    std::string codes;
    platform::ByteWriter cw(codes);
    cw.u16(3).u16(1).u16(32).u16(0);
    struct Mode {
        const char* name;
        uint32_t code;
        std::string tail;
    } modes[] = {{"mode 2 extract", 0x02200075, objects + codes},
                 {"mode 6 counts", 0x02200080, objects},
                 {"mode 7 list", 0x02200083, objects}};
    int64_t largest = 0;
    bool ok = true;
    std::printf("archive reference: read %d trios whole and walk every entry: %.1f ms (median of %d)\n", kDays,
                rawMs, kRuns);
    for (const Mode& m : modes) {
        std::string payload;
        platform::ByteWriter(payload).u8(0).f64(from).f64(to);
        payload += m.tail;
        std::vector<double> times;
        for (int r = 0; r < kRuns; ++r) {
            const auto t0 = Clock::now();
            if (w.Ask(m.code, payload) != m.code + 1) ok = false;
            const int64_t size = PollFor(w, m.code + 2);
            if (size < 0) ok = false;
            largest = std::max(largest, size);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        const double ms = Median(times);
        std::printf("%-16s %.1f ms (median of %d)  ratio to reference %.2fx%s\n", m.name, ms, kRuns, ms / rawMs,
                    m.code == 0x02200075 ? "  (goal: within 3x)" : "");
    }
    const int64_t peakAfter = PeakKiB(g_server);
    const int64_t boundKiB = (3 * trioBytes + largest) / 1024;
    std::printf("server peak resident set: %lld KiB before, %lld KiB after, rise %lld KiB; "
                "three trios plus the largest report %lld KiB, ratio %.2f (goal below 1)\n",
                static_cast<long long>(peakBefore), static_cast<long long>(peakAfter),
                static_cast<long long>(peakAfter - peakBefore), static_cast<long long>(boundKiB),
                static_cast<double>(peakAfter - peakBefore) / static_cast<double>(boundKiB));
    bench::StopProcess(g_server);
    if (sink == 42) std::printf(" ");
    return ok ? 0 : 1;
}
