#pragma once

#include <string>
#include <utility>

namespace record {

// A database transaction that rolls back when it goes out of scope without a successful
// Commit, whatever way the scope is left. `Run` runs one SQL command and returns whether it
// succeeded, with the reason in `error` when not: bool(const char* sql, std::string& error).
// `begin` may say what kind of transaction it is.
template <typename Run>
class Transaction {
 public:
  Transaction(Run run, std::string& error, const char* begin = "BEGIN") : run_(std::move(run)) {
    begun_ = run_(begin, error);
  }
  ~Transaction() {
    if (begun_ && !committed_) {
      std::string ignored;
      run_("ROLLBACK", ignored);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when BEGIN failed; nothing runs inside the transaction then.
  bool begun() const { return begun_; }
  bool Commit(std::string& error) {
    committed_ = run_("COMMIT", error);
    return committed_;
  }

 private:
  Run run_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace record
