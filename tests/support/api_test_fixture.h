#pragma once

#include "fixtures/fake_ward_data.h"
#include "http_fixture.h"
#include "toolkit/json.h"

#include <chrono>
#include <memory>

namespace qv::test {

// The HTTP fixture with the fake ward installed and a signed-in user, plus helpers to replace one
// route's answer and read back what the server received.
class WardApiFixture : public HttpFixture
{
protected:
    WardApiFixture()
        : m_ward(installFakeWardData(m_backend))
    {
        signIn();
    }

    void answer(const char* method, const char* path, FakeReply reply)
    {
        m_backend.onJson(
            QString::fromLatin1(method), QString::fromLatin1(path), [reply](const FakeRequest&) { return reply; });
    }

    // A reply that arrives after the client has given up waiting; the shortened wait holds until
    // patientAgain().
    FakeReply tooLate(const FakeReply& reply)
    {
        m_http->setReceiveTimeout(std::chrono::milliseconds(300));
        return reply.delayedBy(std::chrono::milliseconds(1200));
    }

    void patientAgain()
    {
        m_http->setReceiveTimeout(std::chrono::seconds(5));
    }

    QList<FakeRequest> requestsTo(const QString& path) const
    {
        QList<FakeRequest> matching;
        for (const FakeRequest& request : m_backend.requests()) {
            if (request.path == path) {
                matching << request;
            }
        }
        return matching;
    }

    FakeRequest lastRequest() const
    {
        return m_backend.requests().constLast();
    }

    std::shared_ptr<FakeWardData> m_ward;
};

} // namespace qv::test
