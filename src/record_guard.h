// The one shape of the guards that release the library's records whichever way a
// function ends, and a guard for stdio streams. Each layer declares the guards of
// its own records beside them (io/io_guards.h, rmsdh/rmsdh_guards.h) from this
// template, so that no lower layer reaches a higher one through a guard. Internal to
// the build: not installed with the library's headers.
#pragma once

#include <cstdio>
#include <memory>

namespace hingefit {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
/// A stream closed when it goes out of scope; release() it to check fclose's result.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

/// Owns an empty record of its own (made empty by Empty), or guards one of its
/// caller's given by pointer, and releases the guarded one with Release when it
/// goes out of scope. The guards name the record with a reference of their own.
template <typename Record, void (*Empty)(Record*), void (*Release)(Record*)>
struct RecordGuard {
  Record record;
  Record* guarded = &record;
  RecordGuard() { Empty(&record); }
  explicit RecordGuard(Record* caller) : guarded(caller) { Empty(&record); }
  ~RecordGuard() { Release(guarded); }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;
};

/// Declares Name, the RecordGuard of a Record that calls the guarded record member:
/// a StoreGuard's store is store.database, as the code that uses it reads best.
#define HINGEFIT_RECORD_GUARD(Name, Record, member, Empty, Release) \
  struct Name : RecordGuard<Record, Empty, Release> {                 \
    using RecordGuard::RecordGuard;                                   \
    Record& member = record;                                          \
  }

}  // namespace hingefit
