#pragma once

#include <gtest/gtest.h>

#include <string>

// The name that GoogleTest gives each case of a table of cases: the case's own `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& case_info) const {
        return std::string(case_info.param.name);
    }
};
