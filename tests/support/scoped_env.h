#pragma once

// Sets or clears environment variables for one test and puts the old values back.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env.h"

namespace vexa::test {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                set_env(it->first.c_str(), *it->second);
            } else {
                unset_env(it->first.c_str());
            }
        }
    }

    // nullopt clears the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, get_env(name.c_str()));
        if (value) {
            set_env(name.c_str(), *value);
        } else {
            unset_env(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vexa::test
