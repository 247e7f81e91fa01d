// TGFBaseC: creation, editing states, the refresh of slaves and listeners,
// record removal marks, reference lists, and the four requests.

#include "tables/client/gfbase_c.h"

#include <cmath>
#include <cstdio>

#include "tables/column_codec.h"
#include "tables/record_image.h"
#include "tables/type_codes.h"

namespace tables {

// Only a reference to the lock is kept, so the lock must outlive the table.
TGFBaseC::TGFBaseC(TableLock& lock, bool ownerIsForm)
    : TableState(Switches{.exactNames = true, .int64Text = true, .removedLeftOut = true}),
      lock_(lock),
      ownerIsForm_(ownerIsForm) {
    SetMasterField("");
}

TGFBaseC::~TGFBaseC() {
    Detach();
    for (auto& f : fields_) f->ClearColumns();
}

void TGFBaseC::Log(std::string_view text) const {
    std::string line = "Client table " + (NameTable.empty() ? std::string("?") : NameTable) + ": ";
    line += text;
    if (OnLog) OnLog(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

void TGFBaseC::SetFlagRefresh(bool v) {
    if (RefreshAllowed) flagRefresh_ = v;
}

// ---------------------------------------------------------------- refresh

void TGFBaseC::RebuildSlaves() {
    // The loop walks its own copy of the list, so a change to the table's slaves during a rebuild
    // cannot upset the iteration.
    std::vector<TableState*> slaves = Slaves();
    for (TableState* s : slaves) s->RebuildIndex();
}

// Listeners hear of the rebuild first, with the cursor record from before it, and the slaves are
// rebuilt after them. Both steps are left out while an edit is open or when no window owns the
// table; OnRefresh runs in either case.
void TGFBaseC::AfterRebuild(int32_t cursorBefore) {
    if (!Editing && ownerIsForm_) {
        const int32_t count = count_;
        Notify([&](TableListener& l) { l.TableRebuilt(*this, cursorBefore, count); });
        RebuildSlaves();
    }
    if (OnRefresh) OnRefresh(*this);
}

// Slaves are rebuilt and put on their first record before this table's listeners are told of the
// move, so a control that reads a slave in reply finds it already matched to the new master
// record.
void TGFBaseC::RefreshControls() {
    std::vector<TableState*> slaves = Slaves();
    for (TableState* s : slaves) {
        s->RebuildIndex();
        s->First();
    }
    const bool follow = GridFollow;
    Notify([&](TableListener& l) { l.TableCursorMoved(*this, follow); });
}

// ---------------------------------------------------------------- editing

void TGFBaseC::Append() {
    // With EditExisting false, Post sends an append without a record number. Fields keep the
    // EditType marks they have; Edit, Cancel and Post are the places here that clear them.
    Editing = true;
    EditExisting = false;
    RefreshAllowed = false;
    Notify([this](TableListener& l) { l.TableAppended(*this); });
}

bool TGFBaseC::Edit() {
    Editing = true;
    RefreshAllowed = false;
    EditExisting = true;
    // An EditType of 0 means "not changed", so Post will carry only the fields set after this
    // point.
    for (auto& f : fields_) f->Edit.EditType = 0;
    FieldGFB* nabs = FieldByName("n_abs");
    // The number is taken now, so Post still names the record that was opened if the cursor moves
    // during the edit. It is 0 when no record is visible.
    EditNAbs = nabs && !VisibleIndex.empty() ? nabs->GetInteger() : 0;
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        if (f.FieldType != tc::DateTime) continue;
        CurRecord = VisibleIndex.empty() ? -1 : CursorRecord;
        double t = f.GetDateTime();
        // The whole days and the fraction of a day are kept apart: 45000.75 gives 45000 and 0.75.
        // trunc rounds towards zero, so -1.25 gives -1 and -0.25, and the two parts still add up
        // to the value.
        f.Edit.EditDatePart = std::trunc(t);
        f.Edit.EditTimePart = t - f.Edit.EditDatePart;
    }
    Notify([this](TableListener& l) { l.TableEditOpened(*this); });
    return true;
}

// Clearing the marks is enough to drop the pending values, as Post skips a field whose EditType is
// 0. The gate on RebuildIndex is opened again, but no rebuild is run here.
void TGFBaseC::Cancel() {
    RefreshAllowed = true;
    Editing = false;
    for (auto& f : fields_) f->Edit.EditType = 0;
    NotifyCancelled();
}

// RefreshAllowed is not touched, since Post has already set it when the server's answer comes. The
// slaves are rebuilt before the listeners hear that the edit ended.
void TGFBaseC::EndEdit() {
    Editing = false;
    EditExisting = false;
    RebuildSlaves();
    Notify([this](TableListener& l) { l.TableEditEnded(*this); });
}

// ---------------------------------------------------------------- requests

namespace {

// The value of one pending field as the write requests carry it.
void PutPendingValue(platform::ByteWriter& w, const FieldGFB& f) {
    const Stru_Temp& e = f.Edit;
    // A negative Size or ArrayLength counts as 0; cast directly to size_t it would become a huge
    // length.
    const size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
    const size_t width = f.ArrayLength > 0 ? static_cast<size_t>(f.ArrayLength) : 0;
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
        w.i32(e.EditInt);
        break;
    case tc::String: PutFixedText(w.str(), e.EditStr, size); break;
    case tc::Byte: w.u8(e.EditByte); break;
    case tc::Boolean: w.u8(e.EditBool ? 1 : 0); break;
    case tc::Word: w.u16(e.EditWord); break;
    case tc::Float: w.f32(e.EditSingle); break;
    case tc::Double: w.f64(e.EditDouble); break;
    case tc::Cardinal: case tc::DateTimes: w.u32(e.EditCard); break;
    case tc::DateTime: w.f64(e.EditDate); break;
    case tc::ArrayByte: case tc::ArrayBoolean: {
        // The value is cut or filled with zero bytes to exactly Size bytes: with Size 4, the two
        // bytes "ab" go out as "ab" and two zeros.
        std::string v = e.EditBytes.substr(0, size);
        v.resize(size, '\0');
        w.bytes(v);
        break;
    }
    case tc::Int64: case tc::AutoInc64: w.i64(e.EditInt64); break;
    // The entry's text, not its code: the server looks the entry up by text.
    case tc::WordSpr: case tc::ByteSpr: PutFixedText(w.str(), e.EditStr, width); break;
    case tc::Char: w.u8(static_cast<uint8_t>(e.EditChar)); break;
    case tc::ArrayString:
        // Size is the number of texts here and ArrayLength the width of each. All Size texts are
        // written, with empty ones for those not entered.
        for (size_t k = 0; k < size; ++k)
            PutFixedText(w.str(), k < e.EditStrings.size() ? e.EditStrings[k] : std::string(), width);
        break;
    case tc::VarString: w.lengthString(e.EditStr); break;
    default: break;
    }
}

}  // namespace

// Without a handler the request is dropped. The handler gets a pointer into the caller's buffer,
// which for Post and Delete is a local string, so it must copy what it wants to keep after
// returning.
void TGFBaseC::NetSend(int32_t Command, std::string_view Data) {
    if (OnNetDataSend) OnNetDataSend(*this, Command, Data.data(), static_cast<int32_t>(Data.size()));
}

// The payload is the table name, then EditNAbs for an edit, then a name and a value for each
// pending field. The result is -1 whether or not anything was sent.
int32_t TGFBaseC::Post() {
    if (!Editing) return -1;
    Editing = false;
    std::string payload;
    platform::ByteWriter w(payload);
    image::WriteTableName(w, NameTable);
    if (EditExisting) w.i32(EditNAbs);
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        if (f.Name == slaveField_ && f.FieldType == tc::Integer) {
            // A slave record belongs to the master's current record.
            TableState* m = Master();
            FieldGFB* mf = m ? m->FieldByName(masterField_) : nullptr;
            // The link value replaces whatever was entered for this field, and setting EditType
            // makes sure it is sent. It is 0 when there is no master or the master lacks the
            // field.
            f.Edit.EditInt = mf ? mf->GetInteger() : 0;
            f.Edit.EditType = f.FieldType;
        }
        if (f.Edit.EditType == 0) continue;
        image::WriteName(w, f.Name);
        PutPendingValue(w, f);
        f.Edit.EditType = 0;
    }
    NetSend(EditExisting ? kCmdTableEdit : kCmdTableAppend, payload);
    // The gate opens only after NetSend returns, so a RebuildIndex called from within the send
    // handler still does nothing.
    RefreshAllowed = true;
    return -1;
}

void TGFBaseC::Delete() {
    std::string payload;
    platform::ByteWriter w(payload);
    image::WriteTableName(w, NameTable);
    FieldGFB* nabs = FieldByName("n_abs");
    w.i32(nabs && !VisibleIndex.empty() ? nabs->GetInteger() : 0);
    NetSend(kCmdTableDelete, payload);
}

void TGFBaseC::DeleteListItem(std::string_view FieldName, int32_t Code) {
    const FieldGFB* f = FindField(FieldName);
    const uint8_t type = f ? f->FieldType : 0;
    std::string payload;
    platform::ByteWriter w(payload);
    image::WriteTableName(w, NameTable);
    w.shortString(FieldName, format::kFieldNameMax);
    w.u8(type);
    w.u8(f ? static_cast<uint8_t>(f->ArrayLength & 0xFF) : 0);
    w.u8(kListEditDelete);
    // The code takes two bytes in each branch. A ByteSpr code is narrowed to its low byte and
    // followed by a zero, so 300 would be sent as 44.
    if (type == tc::ByteSpr) w.u8(static_cast<uint8_t>(Code)).u8(0);
    else if (type == tc::WordSpr) w.u16(static_cast<uint16_t>(Code));
    else w.u16(0);
    NetSend(kCmdTableListEdit, payload);
}

// ---------------------------------------------------------------- records

bool TGFBaseC::DeleteRecord(int32_t NAbs) {
    const FieldGFB* nabs = FindField("n_abs");
    if (!nabs || !tc::IsInt32Kind(nabs->FieldType)) return false;
    const auto& iv = nabs->Columns.IntValues;
    // The scan is limited by both the column's length and TotalCount, with a negative count taken
    // as 0. A slot equal to n then means "not found".
    const size_t n = std::min(iv.size(), static_cast<size_t>(std::max(TotalCount, 0)));
    size_t slot = n;
    for (size_t i = 0; i < n; ++i)
        if (iv[i] == NAbs) {
            slot = i;
            break;
        }
    if (slot == n) return false;
    FieldGFB* pd = FindField("p_d");
    if (!pd || slot >= pd->Columns.ByteValues.size()) return false;
    // Only the removal bit is added and the other flags survive: 0x40 becomes 0x41.
    pd->Columns.ByteValues[slot] |= 1;
    return true;
}

void TGFBaseC::GetListItems(std::string_view FieldName, std::vector<ListItem>& List) {
    if (fields_.empty()) return;
    List.clear();
    const FieldGFB* f = FindField(FieldName);
    if (!f || !tc::IsRefList(f->FieldType)) return;
    for (size_t k = 0; k < f->RefCount(); ++k) List.push_back({f->RefText(k), f->RefCode(k)});
}

}  // namespace tables
