// The database thread's one-second link step and the application of a
// peer's change packet, on the thread's own bases (no network):
//
// - the creating run of SyncLinks on 25,000 objects of which 2,500 carry the
//   fire-service flag, with two outgoing fire-service links: it makes 2,500
//   copies, queues and broadcasts them and sends the full lists and change
//   packets; reference: the same 2,500 copies posted, queued and broadcast
//   directly (the local posts);
// - the steady state: SyncLinks once every copy exists and every link is
//   acknowledged, 99th percentile over many runs; reference: a pass of the
//   main loop without it;
// - a 2,500-entry change packet of a peer applied (event 0xE3); reference:
//   the same local posts.
//
// Goals: steady state under 2 ms (p99); the creating run at most 1.5 and
// the packet at most 2 times the local posts.
//
//   bench_link_sync [--objects N] [--flagged N] [--runs N]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kOwn = 2;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A data folder with the objects, an empty "mes" and "mvd", and a database
// thread (not started) over it with two outgoing fire-service links and
// one incoming one from server 4.
struct Site {
    std::string dir;
    testsupport::FakeCore core;
    server::LinkList links;
    std::unique_ptr<server::DataBase> db;
    int64_t ticks = 0;

    Site(int objects, int flagged) {
        char tmpl[] = "/tmp/bench_link_sync_XXXXXX";
        dir = std::string(::mkdtemp(tmpl)) + "/";
        const std::string data = dir + "data/";
        std::filesystem::create_directories(data);
        server::testing::WriteLinkBases(data);
        {
            tables::TGFBaseS t;
            t.SetAutoSave(true);
            t.SetDataPath(data);
            t.NameTable = "object";
            t.SetSorted(false);
            t.Open();
            const int every = flagged > 0 ? objects / flagged : objects + 1;
            for (int i = 0; i < objects; ++i) {
                t.Append();
                t.FieldByName("number")->SetInteger(i + 1);
                t.FieldByName("name")->SetString("Object " + std::to_string(i + 1));
                std::string stat(8, '\0');
                if (i % every == 0 && i / every < flagged) stat[3] = 0x10;
                t.FieldByName("stat")->SetArrayByte(stat);
                t.FieldByName("addrnp")->SetString("Town");
                t.FieldByName("address")->SetString("Main " + std::to_string(i));
                t.FieldByName("tel")->SetString("555");
                t.Post();
            }
        }
        std::ofstream ini(dir + "setup.ini", std::ios::binary);
        ini << "[Main]\r\n[DataBase]\r\nPathData=" << data << "\r\nDataBase1=object\r\nDataBase2=mes\r\nDataBase3=mvd\r\n";
        ini.close();
        db = std::make_unique<server::DataBase>(core, dir);
        db->SetOwnNumber(kOwn);
        db->SetLinkList(&links);
        // The loop's one-second steps run only when the bench moves the clock.
        db->SetTickSource([this] { return ticks; });
        db->Startup();
        db->SetSweepStep(nullptr);
        for (int32_t key : {4, 6}) AddLink(false, key);
        AddLink(true, 4);
        db->AddSubscriber(static_cast<size_t>(db->FindBase("mes")), 9);
    }
    ~Site() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void AddLink(bool incoming, int32_t key) {
        server::stru_GlobalClient l;
        l.LinkKind = server::kLinkFire;
        l.Incoming = incoming;
        l.Key = key;
        if (!incoming) l.Thread = std::make_shared<server::gcl>(core, &links, nullptr);
        links.Links.push_back(std::move(l));
    }
    tables::TGFBaseS& Base(const char* name) { return *db->Base(static_cast<size_t>(db->FindBase(name))); }
    // The peers' answers: every link drained and acknowledged.
    void Acknowledge() {
        std::lock_guard<std::mutex> g(links.LinkListLock);
        for (auto& l : links.Links) {
            if (!l.Thread) continue;
            while (l.Thread->DropQueueHead()) {
            }
            for (auto& c : l.Changes) c.InUse = false;
            l.AckedCounter = l.ChangeCounter;
            l.SentChange = l.ChangeCounter;
            l.RecordsInFlight = false;
        }
        std::lock_guard<std::mutex> c(core.lock);
        core.ring.clear();
    }
    // The local posts of n copies: append, post, queue, broadcast.
    void PostCopies(int n, int64_t high) {
        tables::TGFBaseS& mes = Base("mes");
        const size_t index = static_cast<size_t>(db->FindBase("mes"));
        for (int i = 0; i < n; ++i) {
            mes.Append();
            mes.FieldByNumber(7)->SetInt64(high * 4294967296LL + i + 1);
            mes.FieldByName("status")->SetInteger(1);
            mes.FieldByName("name")->SetString("Object " + std::to_string(i + 1));
            mes.FieldByName("address")->SetString("Town - Main " + std::to_string(i));
            mes.FieldByName("tel")->SetString("555");
            mes.FieldByName("fromserv")->SetInteger(static_cast<int32_t>(high));
            const int32_t nabs = mes.Post();
            db->QueueMesChange(nabs);
            db->BroadcastRecord(index, nabs);
        }
    }
};

// A change packet of n new copies of server 4's objects, as its link step
// builds it from its own copies.
std::string PeerPacket(int n) {
    Site peer(0, 0);
    peer.PostCopies(n, 4);
    tables::TGFBaseS& mes = peer.Base("mes");
    tables::ChangedMask all;
    all.fill(0xFF);
    all[0] = 0xC0;
    std::string packet;
    platform::ByteWriter w(packet);
    w.i32(n).i32(4).i64(n);
    std::string image;
    for (int32_t p = 1; p <= mes.TotalCount; ++p) {
        mes.GetRecordImageMasked(p - 1, all, image);
        std::string abs;
        platform::ByteWriter(abs).i64(mes.FieldByNumberAbs(7, p)->GetInt64());
        image.replace(9, 8, abs);
        w.i32(static_cast<int32_t>(image.size())).i64(p).bytes(image);
    }
    return packet;
}

void Event(server::DataBase& db, const std::string& payload) {
    std::string packet = std::string("\xE3\x00", 2) + payload;
    server::DbEvent ev;
    ev.packet = packet;
    ev.op = 0x00E3;
    db.OnEventLinkRecords(ev);
}

double Median(std::vector<double> v) { return bench::Percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
    int objects = 25000, flagged = 2500, runs = 500, repeats = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--objects")) objects = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--flagged")) flagged = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    std::printf("bench_link_sync: %d objects, %d flagged, two outgoing fire-service links\n", objects, flagged);

    std::vector<double> create, local, apply, steady, withStep, plain;
    const std::string packet = PeerPacket(flagged);
    for (int r = 0; r < repeats; ++r) {
        {
            Site s(objects, flagged);
            auto t0 = Clock::now();
            s.db->SyncLinks();
            create.push_back(Ms(Clock::now() - t0));
            if (s.Base("mes").TotalCount != flagged) {
                std::printf("FAILED: %d copies made, %d expected\n", s.Base("mes").TotalCount, flagged);
                return 1;
            }
            if (r == 0) {
                s.Acknowledge();
                for (int k = 0; k < runs; ++k) {
                    t0 = Clock::now();
                    s.db->SyncLinks();
                    steady.push_back(Ms(Clock::now() - t0));
                    // A main-loop pass that runs the link step, and one that does not.
                    s.ticks += 2000000000;
                    t0 = Clock::now();
                    s.db->RunPass();
                    withStep.push_back(Ms(Clock::now() - t0));
                    t0 = Clock::now();
                    s.db->RunPass();
                    plain.push_back(Ms(Clock::now() - t0));
                }
                for (const auto& l : s.links.Links)
                    if (l.Thread && l.Thread->HasPending()) {
                        std::printf("FAILED: the steady state sent something\n");
                        return 1;
                    }
            }
        }
        {
            Site s(objects, flagged);
            auto t0 = Clock::now();
            s.PostCopies(flagged, kOwn);
            local.push_back(Ms(Clock::now() - t0));
        }
        {
            Site s(objects, flagged);
            // Only the packet: the own objects' flags stay out of it.
            auto t0 = Clock::now();
            Event(*s.db, packet);
            apply.push_back(Ms(Clock::now() - t0));
            if (s.Base("mes").TotalCount != flagged) {
                std::printf("FAILED: %d records applied, %d expected\n", s.Base("mes").TotalCount, flagged);
                return 1;
            }
        }
    }
    const double localMs = Median(local);
    const double steadyP99 = bench::Percentile(steady, 0.99);
    const double plainP99 = bench::Percentile(plain, 0.99);
    std::printf("  local posts of %d copies (reference): median %.2f ms\n", flagged, localMs);
    std::printf("  creating run of SyncLinks: median %.2f ms, ratio to the local posts %.2f (goal <= 1.5)\n",
                Median(create), Median(create) / localMs);
    std::printf("  %d-entry change packet applied: median %.2f ms, ratio to the local posts %.2f (goal <= 2)\n",
                flagged, Median(apply), Median(apply) / localMs);
    std::printf("  steady SyncLinks: median %.3f ms, p99 %.3f ms (goal < 2 ms)\n", Median(steady), steadyP99);
    const double withP99 = bench::Percentile(withStep, 0.99);
    std::printf("  main-loop pass with the step: median %.3f ms, p99 %.3f ms\n", Median(withStep), withP99);
    std::printf("  main-loop pass without it (reference, 1 ms of it the loop's sleep): median %.3f ms, p99 %.3f ms;"
                " ratio of the p99s %.2f\n",
                Median(plain), plainP99, plainP99 > 0 ? withP99 / plainP99 : 0.0);
    return 0;
}
