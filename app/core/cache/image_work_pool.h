#pragma once

#include <QThreadPool>

namespace vorlix {

// The threads that decode, scale and read the colours of images, apart from the shared
// pool. A page opening shows dozens of pictures at once; on every core at once each such
// thread would keep its own working memory after the page has closed. A few threads finish
// the same work in turn.
QThreadPool& imageWorkPool();

// How many images are decoded or scaled at once.
inline constexpr int kImageWorkThreads = 2;

}  // namespace vorlix
