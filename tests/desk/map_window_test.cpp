// The desk's map window, enterprise card and dialog models: the map list,
// the map request and its bytes, the map and its absence, the card's edits.
#include "desk/map_window.h"

#include <gtest/gtest.h>

#include "desk/desk_main.h"
#include "desk/map/picture_readers.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "tests/desk/map/picture_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/client_table_fixture.h"

namespace {

using platform::W;
constexpr uint32_t kWholeTable = 0x0220001A;
constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);

// A desk with a filled "mvd" table and a form whose sender records requests instead of passing
// them on. Members are built in declaration order, so `main` must stay below the `loop` and
// `views` it is given and above `form`, which is built on it.
struct MapWindowRig {
    MapWindowRig() {
        // "mvd" of two objects with their servers' addresses.
        main.Tables.CreateFromList("mvd\r\n");
        auto blocks = client_test::SystemBlocks({1, 2}, {0, 0});
        // Each value joins two 32-bit halves, 7 above and 5 or 9 below, so the second record holds
        // 30064771081. A request that cut the number to 32 bits would fail the tests.
        blocks.push_back({client_test::D(3, "abs_abs", 13, 8), client_test::Le<int64_t>({(int64_t{7} << 32) + 5, (int64_t{7} << 32) + 9})});
        blocks.push_back({client_test::D(4, "ip", 2, 20), client_test::Fixed("10.1.1.5", 20) + client_test::Fixed("127.0.0.1", 20)});
        // gtest's fatal ASSERT macros return from the function and do not compile in a
        // constructor, so a failed load marks the test as failed but its body still runs.
        EXPECT_TRUE(main.Tables.Apply(kWholeTable, client_test::WholeTable("mvd", 2, blocks, 1, 1, 0)));
        main.SelectedObject = (int64_t{7} << 32) + 9;
    }
    static TGFDataS List(int maps) {
        TGFDataS c;
        const int32_t g = c.AddGroup("main");
        c.SetString(g, c.AddParam(g, "command", kVarString, 0), -1, "Mes_PutListMaps");
        const int32_t l = c.AddGroup("maps");
        const int32_t pf = c.AddParam(l, "file", kVarString, 0), pd = c.AddParam(l, "desc", kVarString, 0);
        for (int k = 0; k < maps; ++k) {
            // Record index -1 appends a record and -2 on the next line writes to the one just
            // appended, which keeps a file and its description on one grid row.
            c.SetString(l, pf, -1, "map" + std::to_string(k + 1) + ".gif");
            c.SetString(l, pd, -2, W("Этаж ") + std::to_string(k + 1));
        }
        return c;
    }
    // The command, number, ip and file of a sent request.
    static std::vector<std::string> Fields(TGFDataS& c) {
        std::vector<std::string> out;
        // Parameter 0 is "dn_abs", which the container puts in front of the added ones, so the
        // walk starts at 1 and "command" becomes element 0 of the result.
        for (int32_t p = 1; p < static_cast<int32_t>(c.Groups[0].Params.size()); ++p) {
            const uint8_t t = c.Groups[0].Params[static_cast<size_t>(p)].ParamType;
            // Only record 0 is read. Texts are taken as they are and other types as 64-bit
            // integers, giving strings such as "number=12345".
            out.push_back(c.Groups[0].Params[static_cast<size_t>(p)].NameText() + "=" +
                          (t == kVarString ? c.GetString(0, p, 0) : std::to_string(c.GetInt64(0, p, 0))));
        }
        return out;
    }

    testsupport::TempDir dir;
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main{loop, views, dir.path()};
    std::vector<std::string> sent;  // container bytes
    desk::TForm4 form{main, [this](TGFDataS& c) {
                          // Keeping the bytes rather than the container makes each check go
                          // through saving and loading, as a receiver would see the request.
                          sent.push_back(c.SaveToBytes());
                          return true;
                      }};
    TGFDataS Sent(size_t i) {
        TGFDataS c;
        // A missing request makes at() throw, which gtest reports as a failure of the test.
        EXPECT_TRUE(c.LoadFromBytes(sent.at(i)));
        return c;
    }
};

TEST(MapWindow, AListOfThreeMapsGivesFourRowsAndAsksForTheFirst) {
    MapWindowRig rig;
    EXPECT_FALSE(rig.form.Form.Visible());
    TGFDataS list = MapWindowRig::List(3);
    rig.form.MapListReceived(list);
    const platform::ui::Grid& g = rig.form.AdvStringGrid1;
    // Row 0 holds the titles, so three maps need four rows. The check is fatal because the loop
    // below reads rows 1 to 3.
    ASSERT_EQ(g.RowCount(), 4);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(g.Cell(0, k), std::to_string(k));
        EXPECT_EQ(g.Cell(1, k), "map" + std::to_string(k) + ".gif");
        EXPECT_EQ(g.Cell(2, k), W("Этаж ") + std::to_string(k));
    }
    ASSERT_EQ(rig.sent.size(), 1u);
    TGFDataS req = rig.Sent(0);
    EXPECT_EQ(req.Groups[0].Name, "main");
    EXPECT_EQ(MapWindowRig::Fields(req), (std::vector<std::string>{"command=Mes_GetMap", "number=" + std::to_string((int64_t{7} << 32) + 9),
                                                                   "ip=127.0.0.1", "file=map1.gif"}));
    EXPECT_EQ(req.Groups[0].Params[2].ParamType, 13);
    EXPECT_EQ(rig.form.Form.Caption(), W("Запрос карт"));
    EXPECT_TRUE(rig.form.Form.Visible());
    EXPECT_TRUE(rig.form.Form.Modal());
    // A double click on row 3 asks for that map; an object without an "mvd" record gets no address.
    rig.main.SelectedObject = 12345;
    // The arguments are column, then row. Row 3 lies under the title row, so it names the third
    // map.
    rig.form.AdvStringGrid1.DblClickCell(1, 3);
    ASSERT_EQ(rig.sent.size(), 2u);
    TGFDataS again = rig.Sent(1);
    EXPECT_EQ(MapWindowRig::Fields(again), (std::vector<std::string>{"command=Mes_GetMap", "number=12345", "ip=", "file=map3.gif"}));
    EXPECT_EQ(rig.form.Form.Caption(), W("Запрос данных..."));
}

TEST(MapWindow, AnEmptyListGivesTwoRowsAndNoRequest) {
    MapWindowRig rig;
    // A leftover picture is planted first, since the deletion checked below would prove nothing
    // without a file to delete.
    ASSERT_TRUE(platform::WriteFileAtomic(rig.dir / "temp.gif", "old"));
    TGFDataS list = MapWindowRig::List(0);
    rig.form.MapListReceived(list);
    // The grid keeps one blank row under the titles, so the count stays at 2 instead of dropping
    // to 1.
    EXPECT_EQ(rig.form.AdvStringGrid1.RowCount(), 2);
    EXPECT_EQ(rig.form.AdvStringGrid1.Cell(1, 1), "");
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(platform::FileExists(rig.dir / "temp.gif"));  // the old map is gone
    TGFDataS garbage;  // no groups at all
    rig.form.MapListReceived(garbage);
    EXPECT_EQ(rig.form.AdvStringGrid1.RowCount(), 2);
}

TEST(MapWindow, AMapShowsInTheViewAndItsAbsenceLeavesItWhite) {
    MapWindowRig rig;
    deskmap::FrameBuffer f = mapsamples::Quarters(40, 30);
    ASSERT_TRUE(platform::WriteFileAtomic(rig.dir / "temp.gif", mapsamples::EncodeJpeg(f)));  // the name does not decide
    // A caption is set beforehand so that the empty one expected after the map arrives shows it
    // was cleared.
    rig.form.Form.SetCaption("x");
    rig.form.MapReceived();
    EXPECT_EQ(rig.form.Form.Caption(), "");
    // This is a reference, so the checks after each later MapReceived() see the new state and not
    // a copy of the first one.
    const deskmap::TDrawMap& m = rig.form.DrawMap1;
    ASSERT_EQ(m.Slots[1].Kind, deskmap::kSlotRaster);
    const uint32_t p = m.Views[1].MapLayer.At(5, 5);
    // The sampled pixel must not be white, or the checks further down could not tell a drawn
    // picture from an empty view.
    EXPECT_NE(p, deskmap::kWhitePixel);
    // The view sits one pixel in from the back buffer's left and top edges, so layer pixel (5, 5)
    // lands at (6, 6).
    EXPECT_EQ(m.BackBuffer.At(6, 6), p);
    EXPECT_EQ(m.Views[1].MapLayer.At(100, 100), deskmap::kWhitePixel);  // beyond the picture
    // "Mes_PutMapNotFind" deleted the file: the caption says so, the view is white.
    platform::DeleteFileAt(rig.dir / "temp.gif");
    rig.form.MapReceived();
    EXPECT_EQ(rig.form.Form.Caption(), W("Карта не найдена"));
    EXPECT_EQ(m.Slots[1].Kind, deskmap::kSlotEmpty);
    EXPECT_EQ(m.Views[1].MapLayer.At(5, 5), deskmap::kWhitePixel);
    // A broken picture leaves the view white too.
    ASSERT_TRUE(platform::WriteFileAtomic(rig.dir / "temp.gif", std::string("GIF89a\x10\x00", 8)));
    // The eight bytes hold the GIF signature and a width of 16 and end before the height, so not
    // even the header is complete. The explicit length keeps the trailing zero byte in the string.
    rig.form.MapReceived();
    EXPECT_EQ(m.Slots[1].Kind, deskmap::kSlotEmpty);
}

TEST(MapWindow, ThePictureCapComesFromSetupIni) {
    testsupport::TempDir dir;
    // The rig builds its desk before a test body runs, so this test makes its own objects after
    // the file is in place.
    ASSERT_TRUE(platform::WriteFileAtomic(dir / "setup.ini", "[Map]\r\nMaxPicturePixels=100\r\n"));
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main(loop, views, dir.path());
    desk::TForm4 form(main, nullptr);
    EXPECT_EQ(form.DrawMap1.MaxPicturePixels, 100u);
    // 20 by 10 is 200 pixels, twice the cap of 100, so a valid picture is refused for its size
    // alone and the slot stays empty.
    ASSERT_TRUE(platform::WriteFileAtomic(dir / "temp.gif", mapsamples::EncodeJpeg(mapsamples::Quarters(20, 10))));
    form.MapReceived();
    EXPECT_EQ(form.DrawMap1.Slots[1].Kind, deskmap::kSlotEmpty);
}

TEST(MapWindow, TheObjectsGridsDoubleClickAsksForTheList) {
    TGFDataS c = desk::MapListRequest((int64_t{3} << 32) + 4, "127.0.0.1");
    const std::string bytes = c.SaveToBytes();
    TGFDataS back;
    ASSERT_TRUE(back.LoadFromBytes(bytes));
    EXPECT_EQ(MapWindowRig::Fields(back), (std::vector<std::string>{"command=Mes_GetListMaps",
                                                                    "number=" + std::to_string((int64_t{3} << 32) + 4), "ip=127.0.0.1"}));
    std::vector<uint8_t> types;
    for (const auto& p : back.Groups[0].Params) types.push_back(p.ParamType);
    // Checks the types in order with the leading parameter included, which Fields() leaves out:
    // "command" 24, "number" 13 and "ip" 24.
    EXPECT_EQ(types, (std::vector<uint8_t>{1 /* dn_abs */, 24, 13, 24}));
    EXPECT_EQ(back.Groups[0].Name, "main");
    EXPECT_EQ(back.RecordCount(0), 1);
}

TEST(MapWindow, ADataRowOfTheObjectsGridAsksForItsObjectsList) {
    MapWindowRig rig;
    const std::vector<int32_t> rows{2, 1};  // the grid shows record 2 first
    TGFDataS request;
    ASSERT_TRUE(desk::ObjectRowMapListRequest(rig.main, rows, 1, request));
    TGFDataS sent;
    ASSERT_TRUE(sent.LoadFromBytes(request.SaveToBytes()));
    EXPECT_EQ(MapWindowRig::Fields(sent), (std::vector<std::string>{"command=Mes_GetListMaps",
                                                                    "number=" + std::to_string((int64_t{7} << 32) + 9), "ip=127.0.0.1"}));
    ASSERT_TRUE(desk::ObjectRowMapListRequest(rig.main, rows, 2, request));
    // The container from the first call is used again. Fields() reads record 0, so an address left
    // from that call would show here.
    EXPECT_EQ(MapWindowRig::Fields(request)[2], "ip=10.1.1.5");
    // Row 0 is the title row, 3 is one past the two data rows and -1 lies before the grid.
    for (int row : {0, 3, -1}) EXPECT_FALSE(desk::ObjectRowMapListRequest(rig.main, rows, row, request)) << row;
    EXPECT_FALSE(desk::ObjectRowMapListRequest(rig.main, {7}, 1, request));  // a record the table lacks
}

TEST(EnterpriseCard, EditsFromTheCardsMainGroup) {
    desk::TForm5 card;
    EXPECT_EQ(card.Form.Caption(), W("Предприятие"));
    TGFDataS c;
    const int32_t g = c.AddGroup("main");
    // Index -1 creates the card's single record; the fields after it write to that record through
    // index 0.
    c.SetString(g, c.AddParam(g, "descorg", kVarString, 0), -1, W("Охрана"));
    c.SetString(g, c.AddParam(g, "region", kVarString, 0), 0, W("Область 1"));
    c.SetInteger(g, c.AddParam(g, "city", FieldTypeCode(FieldType::Integer), 4), 0, 5);  // not a text
    c.SetString(g, c.AddParam(g, "ip", kVarString, 0), 0, "10.0.0.9");
    // The container has no "tel", so this old text must be gone after the card arrives; otherwise
    // one enterprise's phone would show on another's card.
    card.EditOf("tel")->SetText("stale");
    card.CardReceived(c);
    EXPECT_TRUE(card.Form.Visible());
    EXPECT_FALSE(card.Form.Modal());
    EXPECT_EQ(card.Edits[0].Text(), W("Охрана"));      // the first edit
    EXPECT_EQ(card.Edits[1].Text(), W("Область 1"));   // first of the next row
    // Edits 1 and 2 share a row, and the next check puts that row below edit 0.
    EXPECT_EQ(card.Edits[1].Top(), card.Edits[2].Top());
    EXPECT_GT(card.Edits[1].Top(), card.Edits[0].Top());
    EXPECT_EQ(card.EditOf("city")->Text(), "");
    EXPECT_EQ(card.EditOf("tel")->Text(), "");
    EXPECT_EQ(card.EditOf("ip")->Text(), "10.0.0.9");
    EXPECT_EQ(card.EditOf("ip")->Name(), "Edit15");
    EXPECT_TRUE(card.EditOf("ip")->ReadOnly());
}

TEST(Dialog9, ButtonsGiveTheModalResults) {
    desk::TForm9 d;
    EXPECT_EQ(d.Form.Width(), 378);
    // ShowModal() returns here without waiting for an answer, so the click on the next line can
    // close the dialog and the result is read from the form afterwards.
    d.Form.ShowModal();
    d.AdvGlowButton1.Click();
    EXPECT_EQ(d.Form.ModalResult(), platform::ui::kMrOk);
    EXPECT_FALSE(d.Form.Visible());
    d.Form.ShowModal();
    d.AdvGlowButton2.Click();
    EXPECT_EQ(d.Form.ModalResult(), platform::ui::kMrCancel);
    EXPECT_EQ(d.AdvGlowButton2.Caption(), W("Отменить"));
}

}  // namespace
