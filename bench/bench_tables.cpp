// Record table speed: appends and posts per second and the time to open a
// base of 10,000 and 100,000 records of a dozen fields (the six system
// fields and six user fields), with the same work done by SQLite in the
// same run (journal in memory, one transaction per record, no fsync: the
// table engine does not sync either), reported as ratios.
//
//   bench_tables [records...]     (default: 10000 100000)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tables/gfbase.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CRLF-separated text in ini form. Fields 1 to 6 are the system fields; RunTable fills only fields
// 7 to 12 and finds them by these names, so renaming one here means changing its FieldByName calls
// too.
const char kDescription[] =
    "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=1\r\n[Fields]\r\n"
    "1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n"
    "7=number Integer\r\n8=name String 60\r\n9=address String 80\r\n10=status Byte\r\n"
    "11=stat Arraybyte 8\r\n12=comment VarString\r\n";

struct Result {
    double appendsPerSec = 0;
    double postsPerSec = 0;
    double openMs = 0;
};

std::string Name(int i) { return "Object " + std::to_string(i); }
// The two moduli give repeating streets and houses: i = 600 yields "Street 100, house 18".
std::string Address(int i) { return "Street " + std::to_string(i % 500) + ", house " + std::to_string(i % 97); }

Result RunTable(const fs::path& dir, int records) {
    Result r;
    std::string data = dir.string() + "/";
    // The description has to be on disk before Open, under the same stem that NameTable gets
    // below.
    platform::WriteFileAtomic(data + "obj.gfb", kDescription);
    {
        // This table lives in its own block so that it is destroyed before the timed reopening
        // below, which then starts from a new object and the files on disk.
        tables::TGFBaseS t;
        t.SetAutoSave(true);
        t.SetDataPath(data);
        t.NameTable = "obj";
        t.SetSorted(false);
        t.Open();
        // The clock starts after Open, so creating the empty base is not charged to the appends.
        auto start = Clock::now();
        for (int i = 0; i < records; ++i) {
            t.Append();
            t.FieldByName("number")->SetInteger(i);
            t.FieldByName("name")->SetString(Name(i));
            t.FieldByName("address")->SetString(Address(i));
            t.FieldByName("status")->SetInteger(i % 7);
            // Eight copies of the low byte of i; i = 257 gives eight bytes of value 1.
            t.FieldByName("stat")->SetArrayByte(std::string(8, static_cast<char>(i)));
            t.FieldByName("comment")->SetString(i % 10 ? "ok" : "checked");
            t.Post();
        }
        r.appendsPerSec = records / Seconds(start);
        start = Clock::now();
        for (int i = 0; i < records; ++i) {
            // Positions start at 1. Stepping by the prime 7919 scatters the edits, and visits each
            // record once as long as the record count is not a multiple of 7919. With 10,000
            // records, i = 0, 1, 2 edit records 1, 7920 and 5839. At 100,000 records the product
            // peaks at 791,892,081, which fits an int.
            t.SetRecordIndex(1 + (i * 7919) % records);
            t.Edit();
            t.FieldByName("status")->SetInteger(i % 5);
            t.FieldByName("name")->SetString(Name(i + 1));
            t.Post();
        }
        r.postsPerSec = records / Seconds(start);
    }
    // The time to open includes constructing the table object and setting its path and name, not
    // just the Open call.
    auto start = Clock::now();
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(data);
    t.NameTable = "obj";
    t.Open();
    r.openMs = Seconds(start) * 1000;
    // A mismatch is only reported on stderr; the timings are still returned and printed.
    if (!t.Opened || t.TotalCount != records) std::fprintf(stderr, "table did not reopen\n");
    return r;
}

// Runs SQL that returns no rows of interest. A failure ends the whole benchmark with status 1,
// because rates measured after a failed BEGIN or COMMIT would mean nothing.
void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        sqlite3_free(err);
        std::exit(1);
    }
}

Result RunSqlite(const fs::path& dir, int records) {
    Result r;
    std::string file = (dir / "obj.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=MEMORY");
    Exec(db, "PRAGMA synchronous=OFF");
    // An INTEGER PRIMARY KEY is SQLite's own row id, so the UPDATE below finds its row directly,
    // without a second index.
    Exec(db,
         "CREATE TABLE obj(n_abs INTEGER PRIMARY KEY, p_d INTEGER, crc INTEGER, r_dt INTEGER, dost INTEGER,"
         " user INTEGER, number INTEGER, name TEXT, address TEXT, status INTEGER, stat BLOB, comment TEXT)");
    sqlite3_stmt* ins = nullptr;
    // Prepared once, outside the timed loop, so parsing the SQL is not part of the rate. Four of
    // the system fields are constant zeros; the eight parameters fill the other columns in table
    // order.
    sqlite3_prepare_v2(db, "INSERT INTO obj VALUES(?,0,0,?,0,0,?,?,?,?,?,?)", -1, &ins, nullptr);
    auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        Exec(db, "BEGIN");
        std::string name = Name(i), address = Address(i), stat(8, static_cast<char>(i));
        // Keys run from 1 to records, matching the 1-based positions that RunTable edits.
        sqlite3_bind_int(ins, 1, i + 1);
        sqlite3_bind_int(ins, 2, static_cast<int>(time(nullptr)));
        sqlite3_bind_int(ins, 3, i);
        // TRANSIENT makes SQLite take its own copy, so the binding does not depend on a string
        // that dies at the end of this iteration.
        sqlite3_bind_text(ins, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 6, i % 7);
        sqlite3_bind_blob(ins, 7, stat.data(), 8, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 8, i % 10 ? "ok" : "checked", -1, SQLITE_STATIC);
        sqlite3_step(ins);
        // Without the reset, the next round's binds on this statement would be refused.
        sqlite3_reset(ins);
        Exec(db, "COMMIT");
    }
    r.appendsPerSec = records / Seconds(start);
    sqlite3_finalize(ins);
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(db, "UPDATE obj SET status=?, name=?, r_dt=? WHERE n_abs=?", -1, &upd, nullptr);
    start = Clock::now();
    for (int i = 0; i < records; ++i) {
        Exec(db, "BEGIN");
        std::string name = Name(i + 1);
        sqlite3_bind_int(upd, 1, i % 5);
        sqlite3_bind_text(upd, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(upd, 3, static_cast<int>(time(nullptr)));
        // The same sequence as in RunTable, so both engines update the same records in the same
        // order.
        sqlite3_bind_int(upd, 4, 1 + (i * 7919) % records);
        sqlite3_step(upd);
        sqlite3_reset(upd);
        Exec(db, "COMMIT");
    }
    r.postsPerSec = records / Seconds(start);
    // Statements are finalized before the close, because sqlite3_close refuses a connection that
    // still has some.
    sqlite3_finalize(upd);
    sqlite3_close(db);

    // Opening: the engine reads a whole base into memory, so SQLite opens the
    // file and reads every row.
    start = Clock::now();
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM obj", -1, &sel, nullptr);
    std::vector<std::string> names;
    std::vector<int> numbers;
    while (sqlite3_step(sel) == SQLITE_ROW) {
        // Result columns count from 0: 6 is number and 7 is name. Each insert bound a name, so the
        // text pointer is expected to be non-null.
        numbers.push_back(sqlite3_column_int(sel, 6));
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sel, 7)));
    }
    sqlite3_finalize(sel);
    r.openMs = Seconds(start) * 1000;
    sqlite3_close(db);
    if (static_cast<int>(numbers.size()) != records) std::fprintf(stderr, "sqlite rows missing\n");
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("bench_tables_" + std::to_string(::getpid()));
    std::printf("%-9s %-8s %14s %14s %10s\n", "records", "engine", "appends/s", "posts/s", "open ms");
    for (int n : sizes) {
        // Each size starts from an empty folder; otherwise CREATE TABLE would fail on the second
        // size because obj.db already holds the table.
        fs::remove_all(root);
        fs::create_directories(root / "t");
        fs::create_directories(root / "s");
        Result t = RunTable(root / "t", n);
        Result s = RunSqlite(root / "s", n);
        std::printf("%-9d %-8s %14.0f %14.0f %10.1f\n", n, "table", t.appendsPerSec, t.postsPerSec, t.openMs);
        std::printf("%-9d %-8s %14.0f %14.0f %10.1f\n", n, "sqlite", s.appendsPerSec, s.postsPerSec, s.openMs);
        // Each ratio is table divided by sqlite: 30,000 against 20,000 appends per second prints
        // 1.50, and opening in 50 ms against 100 ms prints 0.50.
        std::printf("%-9d %-8s %14.2f %14.2f %10.2f\n", n, "ratio", t.appendsPerSec / s.appendsPerSec,
                    t.postsPerSec / s.postsPerSec, t.openMs / s.openMs);
    }
    std::printf("ratio: table / sqlite (above 1 the table is faster, except open ms: below 1)\n");
    fs::remove_all(root);
    return 0;
}
