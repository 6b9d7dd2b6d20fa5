// The step-by-step client builder of JavaScript: its with-members fill one core ClientBuilder
// held under a lock and return the receiver; `build` hands that builder to a task on the shared
// runtime and returns a promise of a JsOmbrixClient.
//
// The lock records poisoning: when an exception escapes while it is held (a failure nobody
// planned for, such as running out of memory inside an adapter's construction), every later
// member refuses with "poisoned lock: another task failed inside".
#pragma once
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "client/builder.hpp"
#include "napi/classes.hpp"

namespace ombrix_node {

// The state behind one JsClientBuilder. `builder` is absent once consumed: taken by a build task,
// or lost with a failing API-key registration.
struct ClientBuilderSlot {
  std::mutex mutex;
  bool poisoned = false;
  std::optional<ombrix::ClientBuilder> builder = ombrix::ClientBuilder();

  // Holds the lock; poisons the slot when destroyed by an exception escaping its scope.
  class Lock {
   public:
    explicit Lock(ClientBuilderSlot& slot)
        : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    ClientBuilderSlot& slot_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };
};

struct JsClientBuilder : ValueClass<JsClientBuilder, std::shared_ptr<ClientBuilderSlot>> {
  static constexpr ClassInfo info = class_info("JsClientBuilder", "ombrix_node::client::JsClientBuilder");
  static void members(ClassBuilder<JsClientBuilder>& c);
};

}  // namespace ombrix_node
