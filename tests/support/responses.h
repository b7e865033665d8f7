#pragma once

#include "httpfixture.h"

// A plain 200 reply carrying `bytes`.
inline HttpFixture::Response body(const QByteArray &bytes)
{
    HttpFixture::Response r;
    r.body = bytes;
    return r;
}
