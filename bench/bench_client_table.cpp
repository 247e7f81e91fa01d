// The desk's client table fed as the desk feeds it.
//
// (1) Whole table: the TableImage of a 25,000-record demo "object" base,
//     written with the server's column writer, fed in the desk's order
//     (ClearData, SetCount, AddField and ReceiveColumn per column,
//     RebuildIndex) under the table lock; beside it, in the same run, the
//     reference: a plain decode of the same bytes into one vector per
//     column.  Goal: within 2x of the reference.
// (2) State changes: record images as the server writes them when an
//     object's state changes ("r_dt", "status", "sost"), each applied as
//     the desk applies 0x0220000C (ReceiveRecord, RebuildIndex,
//     FlagRefresh) under the lock; alone, and beside a reader that walks
//     every visible record under the lock every 50 ms.  Goal: 10,000
//     changes per second or more.
//
//   bench_client_table [--make-demo PATH] [--records N] [--rounds N] [--changes N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tables/client/client_feed.h"
#include "tables/table_image.h"
#include "tables/type_codes.h"

namespace {

using bench::Clock;
namespace tc = tables::tc;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::string WholeImage(tables::TGFBaseS& t) {
    std::string out;
    const int32_t fields = t.MaxNumberFileds() + 1;
    tables::AppendTableImageHead(out, t, fields, 1);
    for (int32_t i = 0; i < fields; ++i)
        tables::AppendColumnImage(out, *t.GetField(i), t.Count(), t.TotalCount, tables::ColumnValues::Stored);
    return out;
}

// The reference: the same bytes decoded into one vector per column, with
// no table, index or checks beyond staying inside the buffer.
struct PlainColumns {
    std::vector<std::vector<int32_t>> ints;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<uint16_t>> words;
    std::vector<std::vector<double>> doubles;
    std::vector<std::vector<std::string>> texts;
};

size_t PlainDecode(const std::string& image, PlainColumns& out) {
    out = PlainColumns{};
    const char* p = image.data();
    int32_t count, columns;
    std::memcpy(&count, p + 9, 4);
    std::memcpy(&columns, p + 13, 4);
    size_t pos = 26;
    const size_t n = static_cast<size_t>(count);
    for (int32_t k = 0; k < columns && pos + 33 <= image.size(); ++k) {
        const uint8_t type = static_cast<uint8_t>(p[pos + 20]);
        int32_t size;
        std::memcpy(&size, p + pos + 21, 4);
        pos += 33;
        auto block = [&](auto& dst, size_t width) {
            dst.emplace_back(n);
            std::memcpy(dst.back().data(), p + pos, n * width);
            pos += n * width;
        };
        switch (type) {
        case tc::Integer: case tc::Cardinal: block(out.ints, 4); break;
        case tc::Byte: block(out.bytes, 1); break;
        case tc::Word: block(out.words, 2); break;
        case tc::DateTime: case tc::Double: block(out.doubles, 8); break;
        case tc::String: case tc::ArrayByte: {
            auto& v = out.texts.emplace_back(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t len = type == tc::String ? std::min<size_t>(static_cast<uint8_t>(p[pos]), size - 1) : size;
                v[i].assign(p + pos + (type == tc::String ? 1 : 0), len);
                pos += static_cast<size_t>(size);
            }
            break;
        }
        default: break;  // the demo base has no other types
        }
    }
    return pos;
}

double Median(std::vector<double> v) { return bench::Percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
    std::string demoBin = bench::Beside(argv[0], "../server/make_demo");
    int32_t records = 25000;
    int rounds = 20;
    int changes = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--make-demo") demoBin = argv[i + 1];
        else if (a == "--records") records = std::clamp(std::atoi(argv[i + 1]), 10, 1000000);
        else if (a == "--rounds") rounds = std::clamp(std::atoi(argv[i + 1]), 3, 1000);
        else if (a == "--changes") changes = std::clamp(std::atoi(argv[i + 1]), 100, 10000000);
    }
    bench::BoundRun(300, "bench_client_table", [] {});

    bench::TempFolder folder("bench_client_table");
    if (!folder.ok() || bench::MakeDemoFolder(demoBin, folder.path(), "bench") == 0) return 1;
    tables::TGFBaseS server;
    if (!bench::OpenObjects(server, folder.path() + "data/", false) || !bench::FillObjects(server, records)) {
        std::fprintf(stderr, "the object base could not be filled\n");
        return 1;
    }
    const std::string image = WholeImage(server);

    // (1) whole table
    tables::TableLock lock;
    tables::TGFBaseC desk(lock);
    desk.NameTable = "object";
    std::vector<double> fed, plain;
    PlainColumns columns;
    size_t decoded = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        if (!tables::client_feed::FeedWholeTable(desk, image)) return 1;
        fed.push_back(MsSince(t0));
        t0 = Clock::now();
        decoded = PlainDecode(image, columns);
        plain.push_back(MsSince(t0));
    }
    if (desk.Count() != server.Count() || decoded > image.size()) {
        std::fprintf(stderr, "the table did not arrive whole\n");
        return 1;
    }
    const double fedMs = Median(fed), plainMs = Median(plain);
    std::printf("whole table \"object\": %d records, %zu bytes, %d rounds\n", records, image.size(), rounds);
    std::printf("  fed in the desk's order       median %8.2f ms\n", fedMs);
    std::printf("  plain decode (reference)      median %8.2f ms\n", plainMs);
    std::printf("  ratio %.2f (goal: 2.00 or less)\n\n", fedMs / plainMs);

    // (2) state changes, the images as the server writes them
    std::vector<std::string> images;
    images.reserve(static_cast<size_t>(changes));
    {
        std::string flush;  // the fills' flags go with one image first
        server.GetRecordImage(1, flush);
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> pick(1, server.TotalCount);
    for (int i = 0; i < changes; ++i) {
        server.SetRecordIndex(pick(rng));
        server.Edit();
        server.FieldByName("status")->SetInteger(i % 8);
        server.FieldByName("sost")->SetArrayByte(std::string(4, static_cast<char>(i)));
        const int32_t nabs = server.Post();
        std::string img;
        server.GetRecordImage(nabs, img);
        images.push_back(std::move(img));
    }
    auto applyAll = [&] {
        const auto t0 = Clock::now();
        for (const auto& img : images) tables::client_feed::FeedRecordChanged(desk, img);
        return images.size() / (MsSince(t0) / 1000);
    };
    const double alone = applyAll();
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::thread reader([&] {
        while (!stop) {
            {
                std::lock_guard<tables::TableLock> g(lock);
                int64_t sum = 0;
                for (int32_t r = 1; r <= desk.Count(); ++r) sum += desk.FieldByNameRec("status", r)->GetInteger();
                if (sum < 0) std::printf("?");
            }
            ++walks;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double beside = applyAll();
    stop = true;
    reader.join();
    std::printf("state changes (\"r_dt\", \"status\", \"sost\"), %d images of %zu bytes\n", changes, images.back().size());
    std::printf("  alone                         %10.0f changes/s   ratio to goal %.2f\n", alone, alone / 10000);
    std::printf("  beside a reader every 50 ms   %10.0f changes/s   ratio to goal %.2f (%d walks)\n", beside,
                beside / 10000, walks.load());
    std::printf("  beside / alone %.2f (goal: 10,000 changes/s or more)\n", beside / alone);
    return 0;
}
