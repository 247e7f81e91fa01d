// An "mvd" table of the desk filled as the server's whole table fills it,
// and "Mes_PutGlobalClients" containers, for the objects list's tests and
// benchmark.  Field positions follow the server's table: "abs_abs" is
// field 7.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "desk/desk_main.h"
#include "platform/cp1251.h"
#include "tables/client/client_feed.h"
#include "tables/record_container.h"
#include "tables/type_codes.h"
#include "tests/tables/client_table_fixture.h"

namespace mvd_test {

// One object; texts in UTF-8.
struct Object {
    // Everything after the name has a default, so a test can write {1, "А"} and leave the rest
    // empty. The constructor is not explicit, which lets such braces stand directly in a vector's
    // list.
    Object(int32_t st, std::string n, std::string c = {}, std::string oa = {}, std::string t = {},
           std::string a = {}, int64_t ab = 0)
        : status(st), name(std::move(n)), city(std::move(c)), nameoa(std::move(oa)), tel(std::move(t)),
          address(std::move(a)), abs(ab) {}
    int32_t status;
    std::string name, city, nameoa, tel, address;
    // The objects list's tests put the server number in the high 32 bits and the object in the low
    // ones: server 4, object 1 is 17179869185.
    int64_t abs;
};

// Counted in bytes after the conversion to CP1251, where a Russian letter takes one byte and not
// two as in UTF-8. The data and its field description must use the same width.
constexpr int32_t kTextWidth = 64;

inline std::vector<client_test::Block> Blocks(const std::vector<Object>& objects) {
    using client_test::D;
    using client_test::Fixed;
    namespace tc = tables::tc;
    std::vector<int32_t> nabs;
    std::vector<uint8_t> pd;
    std::string st, name, city, nameoa, abs, tel, address;
    // The writers append straight into `st` and `abs`, so those strings must be declared first and
    // are complete once the loop ends.
    platform::ByteWriter ws(st), wa(abs);
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& o = objects[i];
        // Record numbers start at 1. The data is laid out by column, so every pass must add one
        // entry to each column; two objects give 8 bytes of status and 128 of names.
        nabs.push_back(static_cast<int32_t>(i) + 1);
        pd.push_back(0);
        ws.i32(o.status);
        wa.i64(o.abs);
        name += Fixed(platform::W(o.name), kTextWidth);
        city += Fixed(platform::W(o.city), kTextWidth);
        nameoa += Fixed(platform::W(o.nameoa), kTextWidth);
        tel += Fixed(platform::W(o.tel), kTextWidth);
        address += Fixed(platform::W(o.address), kTextWidth);
    }
    auto b = client_test::SystemBlocks(nabs, pd);
    b.push_back({D(3, "status", tc::Integer, 4), st});
    b.push_back({D(4, "name", tc::String, kTextWidth), name});
    b.push_back({D(5, "city", tc::String, kTextWidth), city});
    b.push_back({D(6, "nameoa", tc::String, kTextWidth), nameoa});
    b.push_back({D(7, "abs_abs", tc::Int64, 8), abs});
    b.push_back({D(8, "tel", tc::String, kTextWidth), tel});
    b.push_back({D(9, "address", tc::String, kTextWidth), address});
    return b;
}

// Creates (or replaces) the desk's "mvd" with these objects and notes its
// field numbers, as `cl` does when the table arrives.
inline bool LoadMvd(desk::DeskMain& main, const std::vector<Object>& objects) {
    // Held to the end, so that code taking the same lock cannot see the new table together with
    // old field numbers or an old index.
    std::lock_guard<tables::TableLock> g(main.TableLock());
    if (!main.Tables.Find("mvd")) main.Tables.CreateFromList("mvd\r\n");
    const bool ok = main.Tables.Apply(tables::client_feed::kMsgWholeTable,
                                      client_test::WholeTable("mvd", static_cast<int32_t>(objects.size()),
                                                              Blocks(objects), 1, 1, 0));
    // Looked up again after the load, because the field numbers must come from the table as it now
    // stands. Without a table they stay unchanged and the result is false.
    auto t = main.Tables.Find("mvd");
    if (t) main.MvdFields = desk::MvdFieldsOf(*t);
    main.MvdIndex = main.FindTable("mvd");
    return ok && t;
}

struct Server {
    Server(int32_t n, std::string i, std::string i2 = {}, std::string d = {}, std::string c = {})
        : number(n), ip(std::move(i)), ip2(std::move(i2)), descorg(std::move(d)), city(std::move(c)) {}
    int32_t number;
    std::string ip, ip2, descorg, city;  // UTF-8
};

// A "Mes_PutGlobalClients" message's container with group "clients" of
// these servers (params: number, ip, ip2, descorg, city; `params` of them).
inline std::string GlobalClients(const std::vector<Server>& servers, int params = 5) {
    namespace tc = tables::tc;
    TGFDataS cards;
    const int32_t g = cards.AddGroup("clients");
    const char* names[] = {"number", "ip", "ip2", "descorg", "city"};
    // Only the first `params` names are declared, at most the five listed. With 2, the records
    // carry just a number and an ip.
    for (int p = 0; p < params; ++p) cards.AddParam(g, names[p], p == 0 ? tc::Integer : tc::VarString, p == 0 ? 4 : 0);
    for (size_t r = 0; r < servers.size(); ++r) {
        const Server& s = servers[r];
        // "number" is parameter 1 because the container's own "dn_abs" takes 0. Index -1 appends
        // the record, which then has index r for the texts below.
        cards.SetInteger(g, 1, -1, s.number);
        const std::string values[] = {s.ip, s.ip2, s.descorg, s.city};
        // names[p] sits at parameter p + 1, while `values` leaves out the number and so lags by
        // one: for p = 1 the ip is values[0] and goes to parameter 2.
        for (int p = 1; p < params; ++p) cards.SetString(g, p + 1, static_cast<int32_t>(r), platform::W(values[p - 1]));
    }
    const std::string inner = cards.SaveToBytes();
    TGFDataS outer;
    const int32_t m = outer.AddGroup("main");
    outer.SetString(m, outer.AddParam(m, "command", tc::VarString, 0), -1, "Mes_PutGlobalClients");
    const int32_t d = outer.AddGroup("data");
    // The saved list travels as one byte array inside the outer container, so a reader loads two
    // containers in turn.
    outer.SetArrayByte(d, outer.AddParam(d, "pred", tc::ArrayByte, static_cast<int32_t>(inner.size())), -1, inner);
    return outer.SaveToBytes();
}

}  // namespace mvd_test
