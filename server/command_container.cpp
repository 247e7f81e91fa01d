/*
 * Builds and reads the containers that carry text commands. CommandAnswerBytes starts an empty
 * container, puts in the word, adds the optional data group and serialises the result.
 */
#include "server/command_container.h"

#include "tables/record_container_format.h"

namespace server {

std::string CommandWord(TGFDataS& data) {
    if (data.GroupCount() == 0 || data.RecordCount(0) == 0) return {};
    return data.GetString(0, 1, 0);
}

void SetCommandAnswer(TGFDataS& data, std::string_view word) {
    // Clearing first makes "main" group 0, the position where CommandWord looks.
    data.Groups.clear();
    const int32_t main = data.AddGroup("main");
    const int32_t command = data.AddParam(main, "command", FieldTypeCode(FieldType::VarString), 0);
    data.SetString(main, command, -1, word);
}

void AddCommandData(TGFDataS& data, std::string_view name, std::string_view bytes) {
    const int32_t group = data.AddGroup("data");
    const int32_t param =
        data.AddParam(group, name, FieldTypeCode(FieldType::ArrayByte), static_cast<int32_t>(bytes.size()));
    // The setter refuses an empty value: the record is appended alone then.
    int32_t rec = gfdata::kAppendRecord;
    if (!bytes.empty()) data.SetArrayByte(group, param, rec, bytes);
    else data.ParamOffset(group, param, rec);
}

std::string CommandAnswerBytes(std::string_view word, std::string_view dataName, std::string_view bytes) {
    TGFDataS data;
    // Must come before AddCommandData, because it clears all groups and would remove the data
    // again.
    SetCommandAnswer(data, word);
    if (!dataName.empty()) AddCommandData(data, dataName, bytes);
    return data.SaveToBytes();
}

}  // namespace server
