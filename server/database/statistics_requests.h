// Statistics requests of the DataBase thread.
//
// 0x0E (the status timer's): answer 32 bytes: int64 BusyMs, int64
//   WorkCount, int32 mailbox slots in use (this request's own included),
//   int32 slots free, int32 event ring read index, int32 write index.
// 0x88 the cost summary: with Q the N_AbsCount of "object", int32 Q + 1,
//   then per n_abs 0..Q field 7 of the undeleted "object" record with that
//   number (0 for none), then per n_abs a 32-bit float: the sum over the
//   object's "obor" records (field 7 its n_abs, field 8 an "oborspr" n_abs)
//   of that "oborspr" record's price (field 11, a float) times "count2";
//   -1 where there is no undeleted object.  Numbers outside their ranges
//   count as no record (prices as 0).  A failure is logged and the answer
//   given as far as it was computed.
//
// DataBase thread only.
#pragma once

namespace server {

class DataBase;
struct DbRequest;

void OnRequestStatistics(DataBase& db, const DbRequest& req);
void OnRequestCostStatistics(DataBase& db, const DbRequest& req);

}  // namespace server
