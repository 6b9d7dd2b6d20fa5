#pragma once
#include "io/pch.hpp"
#include <gtest/gtest.h>
#include <gmock/gmock.h>
