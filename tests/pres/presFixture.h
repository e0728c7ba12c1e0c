// Property lists and policies over test-owned storage.
#ifndef tests_pres_presFixture_h
#define tests_pres_presFixture_h
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pres/pres_property.h"

namespace pavo::test {

// A property list whose texts the list itself keeps.
class PropertyList {
  public:
    PropertyList(std::initializer_list<std::pair<std::string, std::string>> entries)
        : texts_(entries) {
        for (auto &t : texts_) {
            entries_.push_back(PRESProperty{t.first.data(), t.second.data(), 0});
        }
        list_.maximum = static_cast<uint32_t>(entries_.size());
        list_.length = list_.maximum;
        list_.properties = entries_.empty() ? nullptr : entries_.data();
    }
    PropertyList(const PropertyList &) = delete;
    PropertyList &operator=(const PropertyList &) = delete;

    const PRESSequenceProperty *get() const { return &list_; }
    PRESSequenceProperty *get() { return &list_; }
    PRESProperty &entry(size_t i) { return entries_[i]; }

  private:
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<PRESProperty> entries_;
    PRESSequenceProperty list_{};
};

// A property policy laid over its own memory.
class PropertyPolicy {
  public:
    PropertyPolicy(uint32_t maxEntries, uint32_t stringSpace)
        : memory_(maxEntries * sizeof(PRESProperty) + stringSpace) {
        PRESSequenceProperty_initializeFromBuffer(&policy_, maxEntries, stringSpace,
                                                  memory_.data());
    }
    PropertyPolicy(const PropertyPolicy &) = delete;
    PropertyPolicy &operator=(const PropertyPolicy &) = delete;

    PRESPropertyQosPolicy *get() { return &policy_; }
    PRESDataTagQosPolicy *tags() { return reinterpret_cast<PRESDataTagQosPolicy *>(&policy_); }
    PRESPropertyQosPolicy &operator*() { return policy_; }
    PRESPropertyQosPolicy *operator->() { return &policy_; }

  private:
    std::vector<unsigned char> memory_;
    PRESPropertyQosPolicy policy_{};
};

} // namespace pavo::test

#endif
