// What nearly every test source includes, compiled once per build and shared by every area.
#pragma once

#include "tests/support/gtest_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "cmake/pch/app_pch.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
