// The server links: loading from the card container, adding, deleting,
// full resend, the grid's rows and cells, and the link dialog.
#include <gtest/gtest.h>

#include <thread>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "server/links.h"
#include "server/main_window.h"
#include "server/main_window_view.h"
#include "server/threads/soob_thread.h"
#include "server_test_support.h"

namespace {

using platform::W;
using server::LinkDialogValues;
using server::ServerLinks;

// The server's own number. Its counters are stored under this key next to those of the peers,
// which is why no link may use it as its key.
constexpr int32_t kOwn = 5;

// Works on a real container file and a real message store in a temporary folder, so the tests can
// check the list in memory, the file and the stored counters against each other. links is declared
// after core, card and soob and is destroyed before them.
struct Links : ::testing::Test {
    servertest::TempDir dir;
    servertest::FakeCore core;
    std::vector<std::string> log;
    server::CardContainer card{dir / "remote/"};
    server::SoobThread soob{core, dir.path()};
    std::unique_ptr<ServerLinks> links;
    // Nobody listens here: outgoing link threads stay unconnected.
    const std::string deadPort = std::to_string(servertest::FreePort());

    // The folders must exist before the card is loaded and the store is pointed at its folder.
    // LoadLinks is left out on purpose of the common setup: tests that need the stored list read
    // call it themselves.
    void SetUp() override {
        platform::ForceDirectories(dir / "remote");
        platform::ForceDirectories(dir / "soob");
        soob.SetArchiveFolder(dir / "soob/");
        card.LoadAtStart();
        links = std::make_unique<ServerLinks>(core, card, [this](std::string_view t) { log.emplace_back(t); });
        links->SetArchive(&soob);
        links->SetOwnNumber(kOwn);
    }

    // Port and key are text, as a user types them, so tests can pass values that are no numbers.
    // The type index 0 becomes a fire link and 1 a police link.
    LinkDialogValues Dialog(std::string name, std::string key, int type, bool incoming) {
        LinkDialogValues v;
        v.Name = std::move(name);
        v.Ip = "127.0.0.1";
        v.Port = deadPort;
        v.Key = std::move(key);
        v.TypeIndex = type;
        v.Incoming = incoming;
        return v;
    }

    // The copy shares ownership of the link thread, so a caller can still look at the thread after
    // the record has let go of it.
    server::stru_GlobalClient Link(int32_t index) {
        std::lock_guard<std::mutex> g(links->List().LinkListLock);
        return links->List().Links[static_cast<size_t>(index)];
    }

    // The "remote" records stored in the container file.
    std::vector<server::RemoteRecord> StoredRemote() {
        TGFDataS stored;
        EXPECT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
        std::vector<server::RemoteRecord> out;
        int32_t g = stored.GroupIndex("remote");
        // A missing group gives index -1; the test in the loop condition then returns an empty
        // list without touching the container.
        for (int32_t r = 0; g >= 0 && r < stored.RecordCount(g); ++r)
            out.push_back(server::ReadRemoteRecord(stored, g, r));
        return out;
    }
};

TEST_F(Links, LoadingAddsTheRemoteGroupWhenMissing) {
    links->LoadLinks();
    TGFDataS stored;
    ASSERT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
    int32_t g = stored.GroupIndex("remote");
    ASSERT_GE(g, 0);
    const char* params[] = {"dn_abs", "in", "type", "ip", "port", "pred", "sernum"};
    ASSERT_EQ(stored.Groups[g].ParamCount(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(stored.Groups[g].Params[i].NameText(), params[i]);
    // With no links the grid still has two rows, the header and an empty one. One link also gives
    // two rows, and two links give three.
    EXPECT_EQ(links->GridRowCount(), 2);
    EXPECT_EQ(links->LinkRowCount(), 0);
}

TEST_F(Links, LoadingBuildsOneLinkPerRemoteRecordInOrder) {
    links->AddNewLink(Dialog("first", "11", 1, true));
    links->AddNewLink(Dialog("second", "12", 1, false));
    // The first object is gone before the second one loads the same card, so no link threads of
    // the two run side by side.
    links.reset();

    ServerLinks again(core, card);
    again.SetArchive(&soob);
    again.SetOwnNumber(kOwn);
    again.LoadLinks();
    ASSERT_EQ(again.LinkRowCount(), 2);
    // Link() would go through the fixture's object, which no longer exists, so the list is read in
    // place under its own lock.
    std::lock_guard<std::mutex> g(again.List().LinkListLock);
    const auto& l = again.List().Links;
    EXPECT_EQ(l[0].EnterpriseName, "first");
    EXPECT_TRUE(l[0].Incoming);
    // An incoming link waits for the peer to connect and needs no thread; an outgoing link gets
    // one on loading.
    EXPECT_EQ(l[0].Thread, nullptr);
    EXPECT_EQ(l[1].EnterpriseName, "second");
    EXPECT_NE(l[1].Thread, nullptr);
    EXPECT_EQ(l[1].AnnouncedBlockSize, 900);
    EXPECT_TRUE(l[1].Compressed);
}

// Grid row 1 shows list index 0, since row 0 is the header. The arguments of LinkCell are column,
// row and the current time.
TEST_F(Links, AnIncomingFireLinkShowsInTheGridWithoutAThread) {
    const int32_t index = links->AddNewLink(Dialog(W("Пожарная часть"), "21", 0, true));
    ASSERT_EQ(index, 0);
    EXPECT_EQ(links->GridRowCount(), 2);
    const double now = platform::Now();
    EXPECT_EQ(links->LinkCell(0, 1, now).text, "1");
    EXPECT_EQ(links->LinkCell(1, 1, now).text, W("Вход."));
    EXPECT_EQ(links->LinkCell(2, 1, now).text, W("Пожарная часть"));
    EXPECT_EQ(links->LinkCell(3, 1, now).text, W("МЧС"));
    EXPECT_EQ(links->LinkCell(4, 1, now).text, "127.0.0.1");
    // Shown because this link has not connected yet; once LastConnect is set, the cell shows that
    // time instead.
    EXPECT_EQ(links->LinkCell(5, 1, now).text, W("Нет связи"));
    EXPECT_EQ(links->LinkCell(6, 1, now).text, "");
    // A full resend is offered for outgoing links only.
    EXPECT_FALSE(links->ResendEnabledAtRow(1));
    server::stru_GlobalClient l = Link(index);
    EXPECT_EQ(l.Thread, nullptr);
    EXPECT_EQ(l.AckedMesNumber, -1);
    EXPECT_EQ(l.AckedMvdNumber, -1);
    EXPECT_EQ(l.Key, 21);
    EXPECT_EQ(l.LinkKind, server::kLinkFire);
    ASSERT_EQ(StoredRemote().size(), 1u);
    EXPECT_TRUE(StoredRemote()[0].In);
}

TEST_F(Links, AnOutgoingLinkToANewPeerStartsBelowTheOwnCounter) {
    // The own counter is 41 and nothing is stored for peer 9, so the peer is entered with 41 - 1 =
    // 40, both in the store and in the link record.
    soob.SetMesAbsNumber(kOwn, 41);
    const int32_t index = links->AddNewLink(Dialog("peer", "9", 0, false));
    ASSERT_GE(index, 0);
    EXPECT_EQ(soob.GetMesAbsNumber(9), 40);
    server::stru_GlobalClient l = Link(index);
    EXPECT_EQ(l.AckedMesNumber, 40);
    EXPECT_EQ(l.AckedCounter, 0);
    EXPECT_NE(l.Thread, nullptr);
    EXPECT_TRUE(links->ResendEnabledAtRow(1));
    // The peer got a "servers" record with no acknowledged revision.
    TGFDataS stored;
    ASSERT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
    int32_t g = stored.GroupIndex("servers");
    ASSERT_GE(g, 0);
    ASSERT_EQ(stored.RecordCount(g), 1);
    EXPECT_EQ(stored.GetInteger(g, stored.ParamIndex(g, "number"), 0), 9);
    // The columns are looked up by name, so the test does not depend on their order in the
    // "servers" group.
    EXPECT_EQ(stored.GetInteger(g, stored.ParamIndex(g, "num_i"), 0), 0);
}

TEST_F(Links, AnOutgoingLinkKeepsTheStoredNumberOfItsPeer) {
    // A police link uses the Mvd counters. The stored 55 is kept although 41 - 1 = 40 would be the
    // starting value for a new peer.
    soob.SetMvdAbsNumber(kOwn, 41);
    soob.SetMvdAbsNumber(9, 55);
    const int32_t index = links->AddNewLink(Dialog("police", "9", 1, false));
    server::stru_GlobalClient l = Link(index);
    EXPECT_EQ(l.LinkKind, server::kLinkPolice);
    EXPECT_EQ(l.AckedMvdNumber, 55);
    EXPECT_EQ(soob.GetMvdAbsNumber(9), 55);
    // The fire-service store is not touched by a police link.
    EXPECT_EQ(soob.GetMesAbsNumber(9), -1);
}

// A peer whose stored number is -1 has confirmed nothing yet: it keeps -1
// (and gets every message) instead of starting below the own counter again.
TEST_F(Links, AStoredMinusOneIsNotSeededAgain) {
    soob.SetMesAbsNumber(kOwn, 41);
    // Reading an absent number gives -1 as well, so the value alone cannot tell "stored as -1"
    // from "not stored". Seeding has to depend on whether an entry exists, or this peer would jump
    // to 40.
    soob.SetMesAbsNumber(9, -1);
    const int32_t index = links->AddNewLink(Dialog("peer", "9", 0, false));
    EXPECT_EQ(Link(index).AckedMesNumber, -1);
    EXPECT_EQ(soob.GetMesAbsNumber(9), -1);
}

TEST_F(Links, AnAbsentOwnCounterCountsAsZero) {
    // No own counter is stored. Counted as 0 it gives 0 - 1 = -1; the -1 that reading an absent
    // entry returns would give -2 if it were used directly.
    const int32_t index = links->AddNewLink(Dialog("peer", "9", 0, false));
    EXPECT_EQ(soob.GetMesAbsNumber(9), -1);
    EXPECT_EQ(Link(index).AckedMesNumber, -1);
}

TEST_F(Links, ALinkWithTheOwnNumberAsKeyIsRefused) {
    links->LoadLinks();
    // The refusal comes before anything is written: no list entry, no stored record and no counter
    // under the own number, only one log line.
    EXPECT_EQ(links->AddNewLink(Dialog("self", std::to_string(kOwn), 0, false)), -1);
    EXPECT_EQ(links->LinkRowCount(), 0);
    EXPECT_TRUE(StoredRemote().empty());
    EXPECT_EQ(soob.GetMesAbsNumber(kOwn), -1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("own number"), std::string::npos);

    // A stored record with that key is skipped on loading too.
    EXPECT_EQ(links->AddLink(server::RemoteRecord{false, 1, "127.0.0.1", 1, "self", kOwn}), -1);
}

TEST_F(Links, NonNumericPortAndKeyAreStoredAsDefaults) {
    LinkDialogValues v = Dialog("x", "key?", 0, true);
    v.Port = "port?";
    links->AddNewLink(v);
    ASSERT_EQ(StoredRemote().size(), 1u);
    // 22473 is also the port the link dialog shows when it opens.
    EXPECT_EQ(StoredRemote()[0].Port, 22473);
    EXPECT_EQ(StoredRemote()[0].Sernum, 0);
}

TEST_F(Links, APortOutsideTheTcpRangeNeverBecomesAnotherPort) {
    LinkDialogValues v = Dialog("x", "41", 0, false);
    // 65536 + 22475 = 88011. Cut to 16 bits this would be 22475, a valid but unintended port, so
    // the link has to hold 0 instead.
    v.Port = std::to_string(65536 + 22475);
    links->AddNewLink(v);
    ASSERT_EQ(links->LinkRowCount(), 1);
    EXPECT_EQ(Link(0).Port, 0);
}

TEST_F(Links, DeletingTheSecondOfThreeLeavesTwoRows) {
    links->AddNewLink(Dialog("one", "31", 0, false));
    links->AddNewLink(Dialog("two", "32", 0, false));
    links->AddNewLink(Dialog("three", "33", 1, false));
    // Kept so that the thread can still be checked after the delete.
    std::shared_ptr<server::gcl> second = Link(1).Thread;
    ASSERT_TRUE(links->DeleteLinkAtRow(2));
    EXPECT_EQ(links->LinkRowCount(), 2);
    EXPECT_EQ(links->GridRowCount(), 3);
    // A deleted link keeps its place in the list and only changes its kind, so the indexes of the
    // links behind it do not move. The grid leaves it out, so row 2 now stands for index 2.
    EXPECT_EQ(Link(1).LinkKind, server::kLinkDeleted);
    EXPECT_TRUE(second->Terminated());
    EXPECT_EQ(links->LinkCell(2, 2, platform::Now()).text, "three");
    // Full resend on the new second row reaches the third link.
    ASSERT_TRUE(links->ResendAllAtRow(2));
    EXPECT_TRUE(Link(2).ResendAll);
    EXPECT_FALSE(Link(0).ResendAll);
    std::vector<server::RemoteRecord> stored = StoredRemote();
    ASSERT_EQ(stored.size(), 2u);
    // The stored record is really removed, unlike the list entry, and the order of the others is
    // kept.
    EXPECT_EQ(stored[0].Sernum, 31);
    EXPECT_EQ(stored[1].Sernum, 33);
    // Row 3 existed before the delete and is now past the end, which must be refused.
    EXPECT_FALSE(links->DeleteLinkAtRow(3));
}

TEST_F(Links, DeletingALinkWithoutAStoredRecordSavesNothing) {
    links->AddLink(server::RemoteRecord{true, 1, "10.0.0.1", 22475, "unsaved", 44});
    // The link was added without the dialog, so the grid is rebuilt to make row 1 stand for it
    // before that row is deleted.
    links->RebuildLinksGrid();
    const std::string before = servertest::ReadFile(card.FilePath());
    ASSERT_TRUE(links->DeleteLinkAtRow(1));
    EXPECT_EQ(servertest::ReadFile(card.FilePath()), before);
    EXPECT_EQ(links->LinkRowCount(), 0);
}

TEST_F(Links, TheLastConnectCellIsRedAfterTwoMinutes) {
    links->AddNewLink(Dialog("in", "61", 0, true));
    const double now = platform::Now();
    // Times are counted in days, so a minute is 1/1440.
    const double minute = 1.0 / (24 * 60);
    struct Case {
        double age;
        bool connected;
        // With a connection, an age of 3 minutes is over the limit and gives 255, while 1 minute
        // gives 0x8000. Without a connection the colour is 0.
        uint32_t color;
    } cases[] = {{3 * minute, true, 255}, {1 * minute, true, 0x8000}, {1 * minute, false, 0}};
    for (const Case& c : cases) {
        {
            // The lock ends with this block. A std::mutex cannot be taken twice by one thread, so
            // it must be free before a call that may lock the list itself.
            std::lock_guard<std::mutex> g(links->List().LinkListLock);
            links->List().Links[0].LastConnect = now - c.age;
            links->List().Links[0].Connected = c.connected;
        }
        ServerLinks::CellText cell = links->LinkCell(5, 1, now);
        EXPECT_EQ(cell.color, c.color) << c.age << " " << c.connected;
        // The time is shown for an unconnected link too; only its colour differs.
        EXPECT_EQ(cell.text, platform::FormatDateTime(now - c.age));
    }
}

TEST_F(Links, ShutdownStopsEveryLinkThread) {
    links->AddNewLink(Dialog("a", "71", 0, false));
    links->AddNewLink(Dialog("b", "72", 1, false));
    // These copies keep both thread objects alive after FreeThreads has cleared the records, so
    // their state can still be read.
    std::shared_ptr<server::gcl> a = Link(0).Thread, b = Link(1).Thread;
    // All threads are told to stop first and are waited for afterwards, so they wind down together
    // instead of one after another.
    links->RequestStopThreads();
    links->FreeThreads();
    EXPECT_TRUE(a->Finished());
    EXPECT_TRUE(b->Finished());
    EXPECT_EQ(Link(0).Thread, nullptr);
}

// ---- the links page of the window ------------------------------------------

struct LinksPage : ::testing::Test {
    // Tests the page through the real window object, without the fake core. form is declared after
    // loop and dir because it is built from both.
    servertest::TempDir dir;
    platform::EventLoop loop;
    server::TForm2 form{loop, dir.path()};

    // The links are loaded before the view sets up its headers, so each test begins with an empty
    // list and a labelled grid.
    void SetUp() override {
        platform::ForceDirectories(dir / "remote");
        form.Card().LoadAtStart();
        form.Links().LoadLinks();
        form.View().SetHeaders();
    }
};

TEST_F(LinksPage, TheDialogAddsALinkOnSaveOnly) {
    server::MainWindowView& v = form.View();
    v.N2Click();
    // The dialog is modal but the click returns at once, so the test can fill in the fields and
    // press the buttons itself.
    ASSERT_TRUE(v.Form1.Modal());
    EXPECT_EQ(v.Form1.Edit3.Text(), "22473");
    v.Form1.Edit1.SetText("Org");
    v.Form1.Edit2.SetText("192.0.2.1");
    v.Form1.Edit4.SetText("8");
    v.Form1.DirectionIn.Click();
    // Cancelling must leave the list untouched although all fields were filled in.
    v.Form1.AdvGlowButton2.Click();  // "Отменить"
    EXPECT_EQ(form.Links().LinkRowCount(), 0);

    v.N2Click();
    // The dialog kept what was typed.
    EXPECT_EQ(v.Form1.Edit1.Text(), "Org");
    v.Form1.AdvGlowButton1.Click();  // "Сохранить"
    // The result has to be 6 on saving; the link is then in the list and in the grid without an
    // extra refresh.
    EXPECT_EQ(v.Form1.ModalResult(), 6);
    EXPECT_FALSE(v.Form1.Modal());
    EXPECT_EQ(form.Links().LinkRowCount(), 1);
    EXPECT_EQ(v.AdvStringGrid4.RowCount(), 2);
    EXPECT_EQ(v.AdvStringGrid4.View(1, 1).Text(), W("Вход."));
    EXPECT_EQ(v.AdvStringGrid4.View(3, 1).Text(), W("МЧС"));
    EXPECT_EQ(v.AdvStringGrid4.View(1, 0).Text(), W("И/В"));
    EXPECT_EQ(v.AdvStringGrid4.View(2, 0).Text(), DefaultTexts::Default(15));
    v.AdvStringGrid4.SetRow(1);
    // The popup handler goes by the selected row, so the row is set first. The checked item comes
    // out disabled because this link is incoming.
    v.AdvPopupMenu2Popup();
    EXPECT_FALSE(v.AdvPopupMenu2.Items()[static_cast<size_t>(v.N1)].enabled);
}

TEST_F(LinksPage, DeletingAsksFirst) {
    // Added directly to the list and not through the window, so the grid has to be refreshed
    // before a row can be selected.
    form.Links().AddNewLink(LinkDialogValues{"Org", "192.0.2.1", "1", "8", 0, true});
    server::MainWindowView& v = form.View();
    v.RefreshLinksGrid();
    v.AdvStringGrid4.SetRow(1);
    int answer = platform::ui::kMrNo;
    std::string asked;
    // The hook captures answer by reference, so changing the variable later changes the reply to
    // the next question. The text is recorded to show that the question was really asked.
    platform::ui::ScopedMessageBoxHook hook([&](const platform::ui::MessageRequest& r) {
        asked = r.text;
        return answer;
    });
    v.AdvPopupMenu2.ClickItem(v.N8);
    EXPECT_EQ(asked, W("Вы действительно хотите удалить?"));
    EXPECT_EQ(form.Links().LinkRowCount(), 1);
    answer = platform::ui::kMrYes;
    v.AdvPopupMenu2.ClickItem(v.N8);
    EXPECT_EQ(form.Links().LinkRowCount(), 0);
    // Deleting the only link leaves the header and one empty row, the same as before any link
    // existed.
    EXPECT_EQ(v.AdvStringGrid4.RowCount(), 2);
}

}  // namespace
