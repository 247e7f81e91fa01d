// A database thread (own number 2) with the bases of the link code:
// "object" with the fields a copy is made from, the copies "mes" and "mvd"
// (field 8 the server a copy came from), "mesmaps"; a link list whose
// outgoing links have link threads that are never started, so the test
// reads what was queued on them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "protocol/message.h"
#include "server/database/database.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

namespace server::testing {

constexpr int32_t kOwn = 2;

inline int64_t Abs(int64_t server, int32_t nabs) { return server * 4294967296LL + nabs; }

struct LinkFixture : ::testing::Test {
    testsupport::TempDir dir;
    testsupport::FakeCore core;
    std::unique_ptr<DataBase> db;
    LinkList links;
    std::string data;
    int64_t ticks = 1000;  // still: the one-second steps run only when a test calls them
    double now = platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(10, 7, 0, 0);

    void SetUp() override {
        data = dir / "data/";
        std::filesystem::create_directory(data);
        WriteLinkBases(data);
        WriteDescription(data, "mesmaps", {{"n_obj", "Integer"}, {"file", "String 60"}, {"desc", "String 60"}});
    }

    // Back to a fresh folder, thread, link list and recorder: for a case of
    // a table.
    void Fresh() {
        db.reset();
        links.Links.clear();
        peerBases_.clear();
        {
            std::lock_guard<std::mutex> g(core.lock);
            core.ring.clear();
            core.archive.clear();
            core.log.clear();
        }
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
        SetUp();
    }

    void Start(const std::vector<std::string>& bases = {"object", "mes", "mvd", "mesmaps"}) {
        std::ofstream ini(dir / "setup.ini", std::ios::binary);
        ini << "[Main]\r\n[DataBase]\r\nPathData=" << data << "\r\n";
        int n = 1;
        for (const std::string& b : bases) ini << "DataBase" << n++ << "=" << b << "\r\n";
        ini.close();
        db = std::make_unique<DataBase>(core, dir.path());
        db->SetTemplateCapacity(64);
        db->SetCalendarSource([this] { return now; });
        db->SetTickSource([this] { return ticks; });
        db->SetOwnNumber(kOwn);
        db->SetPostWaitMs(20);
        db->SetLinkList(&links);
        ASSERT_TRUE(db->Startup());
    }

    // A link; outgoing ones get a link thread that is never started.
    size_t AddLink(uint8_t kind, bool incoming, int32_t key) {
        stru_GlobalClient l;
        l.LinkKind = kind;
        l.Incoming = incoming;
        l.Key = key;
        if (!incoming) l.Thread = std::make_shared<gcl>(core, &links, nullptr);
        std::lock_guard<std::mutex> g(links.LinkListLock);
        links.Links.push_back(std::move(l));
        return links.Links.size() - 1;
    }
    stru_GlobalClient& Link(size_t i) { return links.Links[i]; }

    // Takes every message queued on an outgoing link: {code, payload}.
    struct Message {
        uint32_t code;
        std::string payload;
    };
    std::vector<Message> Sent(size_t link) {
        std::vector<Message> out;
        std::string m;
        while (Link(link).Thread->PeekQueue(m)) {
            Link(link).Thread->DropQueueHead();
            out.push_back({protocol::MessageHeader::Decode(m)->MsgCode, std::string(protocol::MessagePayload(m))});
        }
        return out;
    }

    tables::TGFBaseS& B(const std::string& name) { return *db->Base(static_cast<size_t>(db->FindBase(name))); }
    size_t Index(const std::string& name) { return static_cast<size_t>(db->FindBase(name)); }

    int32_t Add(const std::string& base, const std::function<void(tables::TGFBaseS&)>& fill) {
        tables::TGFBaseS& t = B(base);
        t.Append();
        fill(t);
        return t.Post();
    }
    // An object with byte 3 of "stat" as given; its n_abs.
    int32_t AddObject(int32_t number, uint8_t linkFlags, std::string sost = std::string(6, '\0')) {
        return Add("object", [&](tables::TGFBaseS& t) {
            t.FieldByName("number")->SetInteger(number);
            t.FieldByName("name")->SetString("Object " + std::to_string(number));
            t.FieldByName("sost")->SetArrayByte(sost);
            std::string stat(8, '\0');
            stat[3] = static_cast<char>(linkFlags);
            t.FieldByName("stat")->SetArrayByte(stat);
            t.FieldByName("addrnp")->SetString("Town");
            t.FieldByName("address")->SetString("Main " + std::to_string(number));
            t.FieldByName("tel")->SetString("555-" + std::to_string(number));
        });
    }
    void EditObject(int32_t nabs, const std::function<void(tables::TGFBaseS&)>& fill) {
        tables::TGFBaseS& t = B("object");
        ASSERT_TRUE(t.LocateNAbs(nabs));
        t.Edit();
        fill(t);
        t.Post();
    }
    // A copy in "mes" or "mvd"; its n_abs.
    int32_t AddCopy(const std::string& base, int64_t absAbs, int32_t from, int32_t status = 1,
                    const std::string& name = "copy") {
        return Add(base, [&](tables::TGFBaseS& t) {
            t.FieldByName("abs_abs")->SetInt64(absAbs);
            t.FieldByName("fromserv")->SetInteger(from);
            t.FieldByName("status")->SetInteger(status);
            t.FieldByName("name")->SetString(name);
        });
    }
    // The undeleted copy of that absolute number: its record, 0 when none.
    int32_t CopyAt(const std::string& base, int64_t absAbs) {
        tables::TGFBaseS& t = B(base);
        for (int32_t p = 1; p <= t.TotalCount; ++p) {
            if (t.FieldByNumberAbs(2, p)->GetInteger() & 1) continue;
            if (t.FieldByNumberAbs(7, p)->GetInt64() == absAbs) return p;
        }
        return 0;
    }
    std::string Text(const std::string& base, int32_t p, const char* field) {
        tables::TGFBaseS& t = B(base);
        return t.FieldByNumberAbs(t.FieldNumber(field), p)->GetString();
    }
    int64_t Number(const std::string& base, int32_t p, const char* field) {
        tables::TGFBaseS& t = B(base);
        return t.FieldByNumberAbs(t.FieldNumber(field), p)->GetInt64();
    }
    std::string ObjectSost(int32_t nabs) {
        tables::TGFBaseS& t = B("object");
        std::string s;
        EXPECT_TRUE(t.LocateNAbs(nabs));
        t.FieldByName("sost")->GetArrayByte(s);
        return s;
    }

    // Runs the handler of an event packet: code, channel 0, then the bytes.
    void Event(uint8_t code, std::string_view bytes) {
        std::string packet = std::string(1, static_cast<char>(code)) + '\0' + std::string(bytes);
        ASSERT_TRUE(db->PostEvent(0, packet));
        db->RunPass();
    }
    // Main-ring reports with that operation word.
    std::vector<std::string> Reports(uint16_t word) {
        std::vector<std::string> out;
        for (const auto& p : core.Ring()) {
            platform::ByteReader r(p.bytes);
            if (r.u16() == word) out.push_back(p.bytes);
        }
        return out;
    }
    std::string Log() { return testsupport::ReadFile(dir / "dplog.log"); }

    // The masked image a peer sends of its copy: made in a base of the same
    // layout in a folder of its own; every field unless a mask is given.
    std::string PeerImage(const std::string& base, int64_t absAbs,
                          const std::function<void(tables::TGFBaseS&)>& fill,
                          std::optional<tables::ChangedMask> mask = {}) {
        const std::string peer = dir / ("peer_" + base + "/");
        std::filesystem::create_directories(peer);
        if (!peerBases_.count(base)) {
            WriteDescription(peer, base, LinkCopyFields());
            peerBases_[base] = OpenForTest(peer, base);
        }
        tables::TGFBaseS& t = *peerBases_[base];
        const int32_t nabs = AddRecord(t, [&](tables::TGFBaseS& r) {
            r.FieldByName("abs_abs")->SetInt64(absAbs);
            fill(r);
        });
        EXPECT_TRUE(t.LocateNAbs(nabs));
        tables::ChangedMask m;
        m.fill(0xFF);
        m[0] = 0xC0;
        std::string image;
        t.GetRecordImageMasked(t.CurRecord - 1, mask ? *mask : m, image);
        std::string abs;
        platform::ByteWriter(abs).i64(absAbs);
        image.replace(9, 8, abs);
        return image;
    }
    // A change packet of those images from a sender.
    static std::string ChangePacket(int32_t sender, const std::vector<std::string>& images, int64_t first = 1) {
        std::string p;
        platform::ByteWriter w(p);
        w.i32(static_cast<int32_t>(images.size())).i32(sender).i64(first + static_cast<int64_t>(images.size()) - 1);
        int64_t n = first;
        for (const std::string& i : images) w.i32(static_cast<int32_t>(i.size())).i64(n++).bytes(i);
        return p;
    }

private:
    std::map<std::string, std::unique_ptr<tables::TGFBaseS>> peerBases_;
};

}  // namespace server::testing
