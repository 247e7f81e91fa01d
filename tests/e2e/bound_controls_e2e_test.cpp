// The bound controls on desk tables fed from the real server: a button
// group, an edit and a grid over "bnd" add a record (0x02200007 with the
// written fields), the answer puts the group to rest, a second desk gets
// the record, and a deletion shrinks the grid; the reference-list editor
// adds and renames entries of a wordspr and a bytespr field (0x02200049),
// which change the server's list files, and refills when the column comes
// again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desk_session.h"
#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tables/client/gf_adv_edit_spr.h"
#include "tables/client/gf_button_group.h"
#include "tables/client/gf_edit.h"
#include "tables/client/gf_string_grid.h"
#include "tables/gfbase.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kPassword[] = "demo";
namespace feed = tables::client_feed;
using e2e::Name8;
using e2e::Raw;
using e2e::Str;
using platform::W;

// "bnd": a text of 21 characters, a wordspr and a bytespr field of 20; two
// records; the lists hold wordspr codes 300 and 5, bytespr code 7.
void Prepare(e2e::RunningServer& s) {
    e2e::OpenTheseBases(s.dir.path(), "bnd", "");
    const std::string data = s.dir / "data/";
    ASSERT_TRUE(platform::WriteFileAtomic(
        data + "bnd.gfb",
        "[Main]\r\nCountRecord=0\r\nN_AbsCount=1\r\nType=1\r\n[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n"
        "3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n7=name String 21\r\n"
        "8=ws Wordspr 20\r\n9=bs Bytespr 20\r\n"));
    tables::TGFBaseS b;
    e2e::OpenBase(b, data, "bnd");
    ASSERT_TRUE(b.AddListItem("ws", 300, "Beta"));
    ASSERT_TRUE(b.AddListItem("ws", 5, "alpha"));
    ASSERT_TRUE(b.AddListItem("bs", 7, "seven"));
    for (const char* name : {"one", "two"}) {
        b.Append();
        b.FieldByName("name")->SetString(name);
        ASSERT_GT(b.Post(), 0);
    }
}

// A desk holding "bnd", subscribed to it through the table image.
struct BndDesk : e2e::Desk {
    explicit BndDesk(e2e::RunningServer& server) : e2e::Desk(server, kPassword, "bnd\r\n") {
        owner.Request(0x02200002, Name8("bnd") + std::string(1, '\x01'));
        EXPECT_FALSE(owner.ReceiveUntil(feed::kMsgRecords).empty());
        table = owner.Tables.Find("bnd");
        EXPECT_TRUE(table);
        if (table) {
            std::lock_guard<tables::TableLock> g(owner.Tables.Lock());
            table->SetRecordIndex(1);
        }
    }
    tables::TGFBaseC* Table() { return table.get(); }
    std::shared_ptr<tables::TGFBaseC> table;
};

// The requests of that code among those sent since the last look.
std::vector<std::string> SentOf(testsupport::DeskOwner& o, uint32_t code) {
    std::vector<std::string> out;
    for (std::string& m : o.TakeSent()) {
        auto h = protocol::MessageHeader::Decode(m);
        if (h && h->MsgCode == code) out.push_back(std::string(protocol::MessagePayload(m)));
    }
    return out;
}

std::string Item(const std::string& name, const std::string& value) { return Str(name, 15) + value; }

TEST(BoundControlsE2E, NewSaveAndDeleteThroughTheButtonGroup) {
    e2e::RunningServer server({}, kPassword, Prepare);
    BndDesk d(server), other(server);
    ASSERT_TRUE(d.Table() && other.Table());
    testsupport::TempDir dir;
    e2e::WriteFile(dir / "g.sgi", "[1]\nName=N\nNameField=NUMBERROW\nWidth=30\n[2]\nName=Name\nNameField=name\n");
    tables::TGFStringGrid grid("g", dir.path());
    tables::TGFEdit edit("e");
    tables::TGFButtonGroup group("bg");
    edit.TableField = "name";
    grid.SetTable(d.Table());
    edit.SetTable(d.Table());
    group.SetTable(d.Table());
    grid.UpdateRowCount();
    EXPECT_EQ(grid.RowCount(), 3);
    d.owner.TakeSent();

    group.NewClick();
    EXPECT_EQ(group.New.Caption(), W("Сохранить"));
    ASSERT_TRUE(edit.Type("Kiosk"));
    group.NewClick();
    const auto adds = SentOf(d.owner, 0x02200007);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0], Name8("bnd") + Item("name", Str("Kiosk", 21)));

    const std::string written = d.owner.ReceiveUntil(feed::kMsgRecordWritten);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(protocol::MessagePayload(written), Name8("bnd") + Raw<int32_t>(3) + std::string(1, '\x01'));
    EXPECT_EQ(group.New.Caption(), W("Новый"));
    EXPECT_EQ(group.EditButton.Caption(), W("Редактирование"));
    EXPECT_TRUE(group.DeleteButton.Enabled());
    EXPECT_TRUE(edit.ReadOnly());

    // The other desk gets the record.
    ASSERT_FALSE(other.owner.PollUntil(feed::kMsgRecordChanged).empty());
    {
        std::lock_guard<tables::TableLock> g(other.owner.Tables.Lock());
        ASSERT_EQ(other.Table()->Count(), 3);
        EXPECT_EQ(other.Table()->FieldByNameRec("name", 3)->GetString(), "Kiosk");
    }

    // Deleting the first record with Yes.
    platform::ui::ScopedMessageBoxHook yes([](const platform::ui::MessageRequest& r) {
        EXPECT_EQ(r.text, W("Вы действительно хотите удалить запись?"));
        return platform::ui::kMrYes;
    });
    ASSERT_TRUE(grid.SelectCell(1, 1));
    d.owner.TakeSent();
    group.DeleteClick();
    const auto deletes = SentOf(d.owner, 0x02200009);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0], Name8("bnd") + Raw<int32_t>(1));
    const std::string gone = d.owner.ReceiveUntil(feed::kMsgRecordWritten);
    EXPECT_EQ(protocol::MessagePayload(gone), Name8("bnd") + Raw<int32_t>(1) + std::string(1, '\x03'));
    ASSERT_FALSE(d.owner.PollUntil(feed::kMsgRecordRemoved).empty());
    std::lock_guard<tables::TableLock> g(d.owner.Tables.Lock());
    EXPECT_EQ(d.Table()->Count(), 2);
    EXPECT_EQ(grid.RowCount(), d.Table()->Count() + 1);
}

// The list file of a field as the server keeps it now.
std::string ListFile(const e2e::RunningServer& s, const char* field) {
    return e2e::ReadFile(s.dir / (std::string("data/bnd/") + field + ".ffs"));
}

// The entry of that code in the editor's grid row (1-based; 0 when none).
int RowOf(const tables::TGFAdvEditSpr& e, uint32_t code) {
    for (size_t k = 0; k < e.Entries().size(); ++k)
        if (e.Entries()[k].Code == code) return static_cast<int>(k) + 1;
    return 0;
}

TEST(BoundControlsE2E, ListEditorAddsAndRenamesEntriesOnTheServer) {
    e2e::RunningServer server({}, kPassword, Prepare);
    tables::TGFAdvEditSpr ws("ws"), bs("bs");
    ws.FieldName = "ws";
    bs.FieldName = "bs";
    e2e::Desk d(server, kPassword, "bnd\r\n");
    auto table = d.owner.Tables.Find("bnd");
    ASSERT_TRUE(table);
    ws.SetTable(table.get());
    bs.SetTable(table.get());
    // The column arrives with the table image: the editor fills.
    const auto load = [&] {
        d.owner.Request(0x02200002, Name8("bnd") + std::string(1, '\0'));
        ASSERT_FALSE(d.owner.ReceiveUntil(feed::kMsgRecords).empty());
    };
    load();
    ASSERT_EQ(ws.Entries().size(), 2u);
    EXPECT_EQ(ws.TypeSpr, 2);
    EXPECT_EQ(ws.EditBox.MaxLength(), 20);
    EXPECT_EQ(ws.Grid.RowCount(), 3);
    EXPECT_EQ(bs.TypeSpr, 1);
    d.owner.TakeSent();

    // Adding a text of 25 characters: cut to W - 1 = 20.
    ws.SaveClick();
    ASSERT_TRUE(ws.EditBox.Type("abcdefghijklmnopqrstuvwxy"));
    ws.SaveClick();
    auto sent = SentOf(d.owner, 0x02200049);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 51u);
    EXPECT_EQ(sent[0], Name8("bnd") + Str("ws", 15) + std::string("\x0f\x15\x01\x00\x00", 5) +
                           Str("abcdefghijklmnopqrst", 20));
    ASSERT_FALSE(d.owner.ReceiveUntil(0x0220004C).empty());
    EXPECT_NE(ListFile(server, "ws").find("abcdefghijklmnopqrst"), std::string::npos);
    // "Сохранить" keeps the adding state; "Отменить" returns to viewing.
    EXPECT_TRUE(ws.Editing());
    ws.EditClick();
    EXPECT_FALSE(ws.Editing());

    // Renaming wordspr code 300 and bytespr code 7.
    struct Case {
        tables::TGFAdvEditSpr* editor;
        uint32_t code;
        std::string codeBytes, text, before;
    };
    for (const Case& k : {Case{&ws, 300, std::string("\x2c\x01", 2), "Gamma", "Beta"},
                          Case{&bs, 7, std::string("\x07\x00", 2), "eight", "seven"}}) {
        const int row = RowOf(*k.editor, k.code);
        ASSERT_GT(row, 0) << k.text;
        ASSERT_TRUE(k.editor->Grid.SelectCell(2, row)) << k.text;
        k.editor->EditClick();
        ASSERT_TRUE(k.editor->EditBox.Type(k.text)) << k.text;
        k.editor->SaveClick();
        sent = SentOf(d.owner, 0x02200049);
        ASSERT_EQ(sent.size(), 1u) << k.text;
        EXPECT_EQ(sent[0].substr(9 + 16 + 2, 3), "\x02" + k.codeBytes) << k.text;
        ASSERT_FALSE(d.owner.ReceiveUntil(0x0220004C).empty()) << k.text;
        k.editor->EditClick();
        const std::string file = ListFile(server, k.editor->FieldName.c_str());
        EXPECT_NE(file.find(k.text), std::string::npos) << k.text;
        EXPECT_EQ(file.find(k.before), std::string::npos) << k.text;
    }

    // Nothing changes locally; the column loaded again refills the editors.
    EXPECT_EQ(ws.Entries().size(), 2u);
    load();
    ASSERT_EQ(ws.Entries().size(), 3u);
    EXPECT_EQ(ws.Grid.RowCount(), 4);
    EXPECT_EQ(ws.Entries()[static_cast<size_t>(RowOf(ws, 300)) - 1].Text, "Gamma");
    EXPECT_EQ(bs.Entries()[static_cast<size_t>(RowOf(bs, 7)) - 1].Text, "eight");
    bool added = false;
    for (const auto& e : ws.Entries()) added = added || e.Text == "abcdefghijklmnopqrst";
    EXPECT_TRUE(added);
}

}  // namespace
