/*
 * Plays a severity's sound when alarms arrive and repeats the sound of the highest open severity.
 * Both entry points end in Follow, which decides from the receiver's open alarms whether the
 * single-shot timer runs, and each repeat goes through Follow again to set the next deadline.
 */
#include "ui/AlarmSound.h"

#include "base/Clock.h"
#include "popup/EventSound.h"
#include "receiver/Receiver.h"

CAlarmSound::CAlarmSound(CReceiver& receiver, QObject* parent)
    : QObject(parent), m_Receiver(receiver) {
    m_Timer.setSingleShot(true);
    connect(&m_Timer, &QTimer::timeout, this, &CAlarmSound::OnTimer);
}

CEventSound* CAlarmSound::Sound(Severity severity) const {
    return m_Sounds[static_cast<std::size_t>(severity)];
}

// The sound object is made on first use. With no file set and no object yet there is nothing to
// do, but an existing object is still given the empty file.
void CAlarmSound::Play(Severity severity) {
    const std::string file = m_Receiver.SoundOf(severity).file;
    CEventSound*& sound = m_Sounds[static_cast<std::size_t>(severity)];
    if (file.empty() && !sound)
        return;
    if (!sound) {
        sound = new CEventSound(this);
        sound->setObjectName(
            QString::fromLatin1(SeverityName(severity).data(),
                                static_cast<qsizetype>(SeverityName(severity).size())) +
            QStringLiteral("Sound"));
    }
    sound->SetFile(QString::fromStdString(file));
    sound->OnEvent();
}

void CAlarmSound::OnAlarms(Severity highest) {
    Play(highest);
    // An info alarm arriving while a critical one is open plays its own sound but leaves the
    // critical repeat's deadline alone.
    Follow(m_Receiver.OpenAlarms().Highest() == highest);
}

void CAlarmSound::OnOpenChanged() {
    Follow(false);
}

// The repeat goes with the highest open severity: it starts (again) from now when that
// severity changed or restart asks for it, and stops when that severity does not repeat.
void CAlarmSound::Follow(bool restart) {
    const std::optional<Severity> highest = m_Receiver.OpenAlarms().Highest();
    const int seconds = highest ? m_Receiver.SoundOf(*highest).repeatSeconds : 0;
    if (seconds <= 0) {
        m_Repeating.reset();
        m_Timer.stop();
        return;
    }
    // Without this, acknowledging a lesser alarm would push the running repeat's deadline back.
    if (!restart && m_Repeating == highest && m_Timer.isActive())
        return;
    m_Repeating = highest;
    m_nDueMs = CClock::MonotonicMs() + std::int64_t{seconds} * 1000;
    Arm();
}

void CAlarmSound::Arm() {
    // Waits only for the time left, so arming again after an early wake keeps the deadline.
    m_Timer.start(CClock::TimerMs(m_nDueMs - CClock::MonotonicMs()));
}

void CAlarmSound::OnTimer() {
    if (CClock::MonotonicMs() < m_nDueMs) {
        Arm(); // a test's clock, or a timer that woke early
        return;
    }
    // Read afresh, since the open alarms decide what repeats, not the severity remembered when the
    // timer was set.
    const std::optional<Severity> highest = m_Receiver.OpenAlarms().Highest();
    if (!highest) {
        m_Repeating.reset();
        return;
    }
    Play(*highest);
    Follow(true);
}
