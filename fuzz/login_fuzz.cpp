// The workstation login (request 0xF6) against real "users" and "ud"
// bases: any packet gets an answer of the answer's size.  The bases are
// made once per process by the database thread's own start-up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "server/database/database.h"
#include "server/database/workstation_login.h"
#include "tables/gfbase.h"
#include "tests/support/fake_core.h"

namespace {

// Each input is one login packet answered from a database that Database() builds on the first call
// and keeps for the whole process. The build depends on its order: setup.ini and both field
// descriptions must be on disk before Startup, and the ud record can be added only once the bases
// are open. These six field lines begin both descriptions, which is why each base numbers its own
// fields from 7.
const char kSystem[] = "1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n6=user Byte\r\n";

server::DataBase& Database() {
    // Constructed before db, which is built on it, and therefore destroyed after it at exit.
    static testsupport::FakeCore core;
    static std::unique_ptr<server::DataBase> db = [] {
        const std::string work = fuzzsupport::FreshFolder();
        platform::ForceDirectories(work + "data");
        platform::WriteFileAtomic(work + "setup.ini", "[DataBase]\r\nPathData=data\\\r\nDataBase1=users\r\nDataBase2=ud\r\n");
        platform::WriteFileAtomic(work + "data/users.gfb", std::string("[Main]\r\nCountRecord=0\r\n[Fields]\r\n") + kSystem +
                                                                "7=name String 20\r\n8=password String 64\r\n9=level Integer\r\n"
                                                                "10=active Boolean\r\n");
        platform::WriteFileAtomic(work + "data/ud.gfb", std::string("[Main]\r\nCountRecord=0\r\n[Fields]\r\n") + kSystem +
                                                             "7=level Integer\r\n8=prog Arraybyte 8\r\n9=progd Arraybyte 64\r\n");
        auto d = std::make_unique<server::DataBase>(core, work);
        fuzzsupport::Check(d->Startup(), "the database did not start");
        // Bases are indexed from zero, so 1 is the one listed as DataBase2, ud.
        tables::TGFBaseS* ud = d->Base(1);
        // The values set below go into this appended record, and Post ends it. No users record is
        // added here.
        ud->Append();
        ud->FieldByName("level")->SetInteger(0);
        ud->FieldByName("prog")->SetArrayByte("\xFF\x01");
        ud->FieldByName("progd")->SetArrayByte(std::string(64, '\x01'));
        ud->Post();
        return d;
    }();
    return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    server::DataBase& db = Database();
    const std::string answer =
        server::WorkstationLoginAnswer(db, std::string_view(reinterpret_cast<const char*>(data), size));
    // Only the size is checked, so a refusal must be as long as an acceptance.
    fuzzsupport::Check(answer.size() == server::kLoginAnswerSize, "a login answer of another size");
    return 0;
}
