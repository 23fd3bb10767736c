// Where an archive member lands inside the runtime folder. Both archive kinds drop the first
// component of a name (the package's own top folder), but by different rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmira {

// Tar rule. The name splits into components: a leading "/" is a component of its own, so is a
// leading "."; elsewhere empty and "." components vanish and ".." stays. The first component is
// dropped. nullopt (skip the member) when the name has no component at all or when what remains
// holds a "..". The result is empty for a one-component name: the runtime folder itself.
std::optional<std::vector<std::string>> tar_member_place(std::string_view name);

// ZIP rule: cut at the first zero byte, "\" counts as "/", only ordinary components are kept
// (roots, "." and ".." are dropped), and the first is dropped when two or more remain.
std::vector<std::string> zip_member_place(std::string_view name);

// The runtime folder joined with the components; for none, the folder's path followed by "/".
std::string place_text(std::string_view runtime_folder, const std::vector<std::string>& components);

}  // namespace kalmira
