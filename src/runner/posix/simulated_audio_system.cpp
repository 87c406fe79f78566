#include "simulated_audio_system.h"

namespace qv::runner {

namespace {

using State = SimulatedAudioSystem::State;
using Levels = SimulatedAudioSystem::Levels;

class SimulatedVolume : public AudioVolume
{
public:
    SimulatedVolume(std::shared_ptr<State> state, Levels State::*levels)
        : m_state(std::move(state))
        , m_levels(levels)
    {
    }

    HResult level(float& value) override
    {
        value = ((*m_state).*m_levels).level;
        return hresultOk;
    }

    HResult mute(bool& value) override
    {
        value = ((*m_state).*m_levels).muted;
        return hresultOk;
    }

    HResult setLevel(float value) override
    {
        if (const HResult failure = takeFailure(); failure < 0) {
            return failure;
        }
        ((*m_state).*m_levels).level = value;
        traceChange();
        return hresultOk;
    }

    HResult setMute(bool value) override
    {
        if (const HResult failure = takeFailure(); failure < 0) {
            return failure;
        }
        // As the system does: 1 when the state was already the one asked for.
        const bool unchanged = ((*m_state).*m_levels).muted == value;
        ((*m_state).*m_levels).muted = value;
        traceChange();
        return unchanged ? hresultFalse : hresultOk;
    }

private:
    void traceChange() const
    {
        if (!m_state->trace) {
            return;
        }
        const Levels& levels = (*m_state).*m_levels;
        const char* name = m_levels == &State::endpoint ? "endpoint " : "session ";
        m_state->trace(name + std::to_string(static_cast<int>(levels.level * 100.0f + 0.5f)) + "% "
                       + (levels.muted ? "muted" : "unmuted"));
    }

    HResult takeFailure()
    {
        const HResult failure = m_state->failNextSet;
        m_state->failNextSet = hresultOk;
        return failure;
    }

    std::shared_ptr<State> m_state;
    Levels State::*m_levels;
};

class SimulatedEndpoint : public AudioEndpoint
{
public:
    explicit SimulatedEndpoint(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    HResult activateVolume(std::unique_ptr<AudioVolume>& volume) override
    {
        volume = std::make_unique<SimulatedVolume>(m_state, &State::endpoint);
        return hresultOk;
    }

    HResult findOwnSession(std::unique_ptr<AudioVolume>& session) override
    {
        if (!m_state->hasOwnSession) {
            return hresultNotFound;
        }
        session = std::make_unique<SimulatedVolume>(m_state, &State::session);
        return hresultOk;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace

SimulatedAudioSystem::SimulatedAudioSystem()
    : m_state(std::make_shared<State>())
{
}

HResult SimulatedAudioSystem::defaultRenderEndpoint(std::unique_ptr<AudioEndpoint>& endpoint)
{
    if (!m_state->hasDevice) {
        return hresultNotFound; // what the system answers without a playback device
    }
    endpoint = std::make_unique<SimulatedEndpoint>(m_state);
    return hresultOk;
}

} // namespace qv::runner
