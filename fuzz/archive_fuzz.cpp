// The archive thread's readers over damaged archive files: the input holds
// an archive trio (16-bit lengths of the index ".fz8" and record ".fp8"
// files, their bytes, then the text pool ".fm8"), written as the police
// journal of a day and as the heat-meter archives of a month and a day.
// The journal increment and both heat-meter lookups then read it; their
// answers keep their documented sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"
#include "tests/support/fake_core.h"

namespace {

std::string Ask(server::SoobThread& soob, const std::string& request) {
    const int64_t slot = soob.PostRequest(request);
    fuzzsupport::Check(slot >= 0, "no mailbox slot");
    soob.RunPass();
    std::string answer;
    if (!soob.TakeReply(slot, answer)) {
        soob.CancelRequest(slot);
        fuzzsupport::Fail("a lookup went unanswered");
    }
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static testsupport::FakeCore core;
    const std::string work = fuzzsupport::FreshFolder();
    const std::string folder = work + "soob/";
    platform::ForceDirectories(folder);

    uint16_t indexLen, recordLen;
    std::memcpy(&indexLen, data, 2);
    std::memcpy(&recordLen, data + 2, 2);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string_view index = rest.substr(0, indexLen);
    const std::string_view records = rest.substr(index.size(), recordLen);
    const std::string_view pool = rest.substr(index.size() + records.size());
    for (const char* stem : {"mvd_20260114", "st_202601", "st_20260114"}) {
        platform::WriteFileAtomic(folder + stem + ".fz8", std::string(index));
        platform::WriteFileAtomic(folder + stem + ".fp8", std::string(records));
        platform::WriteFileAtomic(folder + stem + ".fm8", std::string(pool));
    }

    server::SoobThread soob(core, work);
    soob.SetArchiveFolder(folder);
    soob.StartUp();
    {
        platform::ByteWriter w;
        w.u8(server::soob::kJournalIncrement).u8(0).shortString("mvd_20260114", server::soob::kStemMax);
        w.i32(static_cast<int32_t>(pool.size() / 2)).i32(0).i32(static_cast<int32_t>(index.size() / 3));
        const std::string a = Ask(soob, w.str());
        fuzzsupport::Check(a.size() >= 55, "a journal increment without its head");
    }
    {
        platform::ByteWriter w;
        w.u8(server::soob::kMonthEnd).u8(0).i32(5).i32(2).i32(2026);
        const std::string a = Ask(soob, w.str());
        fuzzsupport::Check(a.empty() || a.size() == 66, "a month-end answer of another size");
    }
    {
        platform::ByteWriter w;
        w.u8(server::soob::kDayEnd).u8(0).i32(5).f64(platform::EncodeDate(2026, 1, 15) + 0.5);
        const std::string a = Ask(soob, w.str());
        fuzzsupport::Check(a.empty() || a.size() == 66, "a day-end answer of another size");
    }
    {
        std::lock_guard<std::mutex> g(core.lock);
        core.ring.clear();
        core.log.clear();
        core.calls.clear();
    }
    return 0;
}
