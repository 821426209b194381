#pragma once
// Included first in every test source (as text, see OrvelleTargets.cmake).
#include "pch.h"

#include <QSignalSpy>
#include <QTest>
