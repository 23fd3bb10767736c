// Which of the shell's own operations a window's page may call. Permission sets are granted per
// window by name and resolve, through a fixed catalogue, to operation names "<area>:<operation>"
// ("window:minimize", "event:listen"). Anything not resolved is refused.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kalmira {

class Permissions {
 public:
  Permissions() = default;
  explicit Permissions(std::set<std::string, std::less<>> operations) : operations_(std::move(operations)) {}

  bool allows(std::string_view operation) const { return operations_.contains(operation); }
  const std::set<std::string, std::less<>>& operations() const { return operations_; }

 private:
  std::set<std::string, std::less<>> operations_;
};

// The resolved operations, by window label.
using Grants = std::map<std::string, Permissions, std::less<>>;

struct Capability {
  std::string window;
  std::vector<std::string> permission_sets;
};

// Resolves each window's permission sets; fails naming the first set the catalogue lacks.
Result<Grants> resolve_grants(const std::vector<Capability>& capabilities);

// The operations a window's page may call through the bridge, for an unknown window none.
const Permissions& permissions_of(const Grants& grants, std::string_view window);

}  // namespace kalmira
