// Field-for-field comparison of two tables of the shared record model (a
// server table read from its files against a desk table fed over the
// wire): the same fields in the same order, and per physical record the
// same element bytes, the same reference lists and the same text heaps.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tables/column_codec.h"
#include "tables/table_state.h"
#include "tables/type_codes.h"

namespace testsupport {

inline void ExpectSameRecords(const tables::TableState& server, const tables::TableState& client) {
    ASSERT_EQ(server.Fields().size(), client.Fields().size());
    ASSERT_EQ(server.TotalCount, client.TotalCount);
    const size_t n = static_cast<size_t>(server.TotalCount);
    for (size_t k = 0; k < server.Fields().size(); ++k) {
        const tables::FieldGFB& s = *server.Fields()[k];
        const tables::FieldGFB& c = *client.Fields()[k];
        SCOPED_TRACE("field " + s.Name);
        EXPECT_EQ(s.Name, c.Name);
        EXPECT_EQ(s.FieldType, c.FieldType);
        EXPECT_EQ(s.Size, c.Size);
        EXPECT_EQ(s.ArrayLength, c.ArrayLength);
        if (s.FieldType == tables::tc::Memo || s.FieldType == tables::tc::File || s.FieldType == tables::tc::Desc ||
            s.FieldType == tables::tc::Char)
            continue;  // the wire carries no values of these
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(tables::EncodeElement(s, i), tables::EncodeElement(c, i)) << "record " << i + 1;
        ASSERT_EQ(s.RefCount(), c.RefCount());
        for (size_t e = 0; e < s.RefCount(); ++e) {
            EXPECT_EQ(s.RefCode(e), c.RefCode(e));
            EXPECT_EQ(s.RefText(e), c.RefText(e));
        }
        if (s.FieldType == tables::tc::VarString && !s.Heap().empty()) {
            EXPECT_EQ(s.Heap(), c.Heap());
        }
    }
}

}  // namespace testsupport
