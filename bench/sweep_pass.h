// One pass of the database thread's periodic sweeps over a server folder,
// measured in this process: the object-state sweep (fire-service copies,
// long-term windows, weekly schedules, test deadlines), the service-mode
// sweep (event 0xF8) and the GPS trackers' stand-still sweep (event 0xFF),
// on a database thread object that is started on the folder but not run.
// Reference from the same run: a plain read of the fields the object sweep
// reads ("stat", "ktime", "sost", "status") from every object.
//
// The folder's server must be stopped: this process opens its bases.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/datetime.h"
#include "platform/sequence.h"
#include "server/database/database.h"
#include "server/database/events/record_access.h"
#include "tables/gfbase.h"

namespace bench {

struct SweepPass {
    bool ok = false;
    int32_t objects = 0, trackers = 0;
    double objectMs = 0, serviceMs = 0, gpsMs = 0;  // median of the passes
    double scanMs = 0;                               // the reference
    double PassMs() const { return objectMs + serviceMs + gpsMs; }
};

// What the database thread needs of the main window: posts are counted and
// dropped.
class SweepCore : public server::CoreServices {
public:
    bool PutMainRing(int32_t, std::string_view) override { return ++posts, true; }
    bool PutArchiveRecord(int32_t, std::string_view) override { return ++posts, true; }
    void WriteLog(std::string_view) override {}
    platform::SequenceCounter& Sequence() override { return sequence_; }
    void EnableStatusTimer() override {}
    int64_t posts = 0;

private:
    platform::SequenceCounter sequence_;
};

// Adds moving GPS trackers (numbers from `first`) to the folder's "gps".
inline bool AddTrackers(const std::string& dir, int count, int32_t first) {
    tables::TGFBaseS t;
    if (!OpenBase(t, dir + "data/", "gps", true)) return false;
    for (int i = 0; i < count; ++i) {
        t.Append();
        t.FieldByName("number")->SetInteger(first + i);
        t.FieldByName("name")->SetString("Tracker " + std::to_string(i));
        if (t.Post() < 0) return false;
    }
    return true;
}

inline SweepPass MeasureSweepPass(const std::string& dir, int passes) {
    SweepPass r;
    SweepCore core;
    server::DataBase db(core, dir);
    db.SetPostWaitMs(0);
    if (!db.Startup()) return r;
    const int32_t objectIndex = db.Remembered().object;
    const int32_t gpsIndex = db.FindOpenBase("gps");
    if (objectIndex < 0 || gpsIndex < 0) return r;
    tables::TGFBaseS& objects = *db.Base(static_cast<size_t>(objectIndex));
    r.objects = objects.TotalCount;
    r.trackers = db.Base(static_cast<size_t>(gpsIndex))->TotalCount;
    const std::string tick("\xF8\x07", 2), slowTick("\xFF\x07", 2);
    server::DbEvent service, gps;
    service.packet = tick;
    service.op = 0x07F8;
    gps.packet = slowTick;
    gps.op = 0x07FF;
    auto timed = [](auto&& step) {
        const auto t0 = Clock::now();
        step();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> object, serviceMode, still, scan;
    size_t read = 0;
    for (int k = 0; k <= passes; ++k) {
        const double o = timed([&] { db.SweepObjectStates(); });
        const double s = timed([&] { db.OnEventServiceModeSweep(service); });
        const double g = timed([&] { db.OnEventGpsTimeoutSweep(gps); });
        const double f = timed([&] {
            for (int32_t p = 1; p <= objects.TotalCount; ++p) {
                if (server::events::IsDeleted(objects, p)) continue;
                read += server::events::BytesAt(objects, "stat", p).size() +
                        server::events::BytesAt(objects, "ktime", p).size() +
                        server::events::BytesAt(objects, "sost", p).size() +
                        static_cast<size_t>(server::events::IntAt(objects, "status", p));
            }
        });
        if (k == 0) continue;  // the first pass settles what is due
        object.push_back(o);
        serviceMode.push_back(s);
        still.push_back(g);
        scan.push_back(f);
    }
    r.objectMs = Percentile(object, 0.5);
    r.serviceMs = Percentile(serviceMode, 0.5);
    r.gpsMs = Percentile(still, 0.5);
    r.scanMs = Percentile(scan, 0.5);
    r.ok = read > 0;
    db.ReleaseBases();
    return r;
}

}  // namespace bench
