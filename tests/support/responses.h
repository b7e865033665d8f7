#pragma once

#include "httpfixture.h"

// A plain 200 reply carrying `bytes`.
inline HttpFixture::Response body(const QByteArray &bytes)
{
    HttpFixture::Response r;
    r.body = bytes;
    return r;
}

// A long body announced, then one byte every 300 ms: never quiet for long,
// and far slower than any request may be.
inline HttpFixture::Response trickling()
{
    HttpFixture::Response r;
    r.generatedBodySize = 100000;
    r.trickleMs = 300;
    return r;
}
