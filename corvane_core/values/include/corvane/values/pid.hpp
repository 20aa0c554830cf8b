#pragma once
// Identifiers of processes and budget groups.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>  // also declares std::hash
#include <string>
#include <string_view>

namespace corvane {

// A random version-4 UUID. Shown in logs, error texts and events by its first
// eight hexadecimal digits.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& b) : bytes_(b) {}

    static Uuid new_v4();
    // Parses the 36-character hyphenated form (either case).
    static std::optional<Uuid> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    std::string hyphenated() const;  // 36 lower-case characters
    void append_hyphenated(std::string& out) const;
    std::string short_str() const;   // the first eight characters

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& u) const noexcept;
};

// Identifier of a process.
class Pid : public Uuid {
public:
    Pid() = default;
    explicit Pid(const Uuid& u) : Uuid(u) {}
    static Pid new_random() { return Pid(Uuid::new_v4()); }
    static std::optional<Pid> parse(std::string_view text);
    friend bool operator==(const Pid&, const Pid&) = default;
};

// Identifier of a budget group.
class BudgetGroupId : public Uuid {
public:
    BudgetGroupId() = default;
    explicit BudgetGroupId(const Uuid& u) : Uuid(u) {}
    static BudgetGroupId new_random() { return BudgetGroupId(Uuid::new_v4()); }
    friend bool operator==(const BudgetGroupId&, const BudgetGroupId&) = default;
};

// Log forms: "Pid(<36 chars>)", "BudgetGroupId(<36 chars>)", "None" / "Some(...)".
std::string log_full(const Pid& pid);
std::string log_full(const BudgetGroupId& id);
std::string log_full(const std::optional<Pid>& pid);
std::string log_full(const std::optional<BudgetGroupId>& id);

}  // namespace corvane

template <>
struct std::hash<corvane::Pid> {
    std::size_t operator()(const corvane::Pid& p) const noexcept { return corvane::UuidHash{}(p); }
};
template <>
struct std::hash<corvane::BudgetGroupId> {
    std::size_t operator()(const corvane::BudgetGroupId& p) const noexcept { return corvane::UuidHash{}(p); }
};
