// The session the opener starts a new version in, as the updater looks at it from its record: its leader
// watching, processes of it running and for how long, nothing of it left; a record of another start or
// another boot names nothing that runs. Also the environment the opener is started with.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kernel/strings/VString.h"
#include "updater/mac/XPosixBundleSwap.h"
#include "updater/mac/XPosixLaunchedSession.h"

namespace velk {
namespace {

// A session of the test's own: its leader, which waits, and one process of it, which sleeps.
class StSession
{
public:
	StSession()
	{
		int ready[2];
		if (::pipe(ready) != 0)
			return;
		fLeader = ::fork();
		if (fLeader == 0)
		{
			::setsid();
			const pid_t member = ::fork();
			if (member == 0)
			{
				::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
				::_exit(127);
			}
			(void) !::write(ready[1], &member, sizeof(member));
			::pause();
			::_exit(0);
		}
		::close(ready[1]);
		if (fLeader < 0 || ::read(ready[0], &fMember, sizeof(fMember)) != ssize_t(sizeof(fMember)))
			fMember = -1;
		::close(ready[0]);
	}
	~StSession()
	{
		if (fMember > 0)
			::kill(fMember, SIGKILL);
		EndLeader();
	}
	StSession(const StSession&) = delete;
	StSession& operator=(const StSession&) = delete;

	void EndLeader()
	{
		if (fLeader > 0)
		{
			::kill(fLeader, SIGKILL);
			::waitpid(fLeader, nullptr, 0);
		}
		fLeader = -1;
	}
	// The member is the leader's child: once the leader is gone, whoever adopts it collects it.
	void EndMember()
	{
		if (fMember > 0)
			::kill(fMember, SIGKILL);
		fMember = -1;
	}

	pid_t fLeader = -1;
	pid_t fMember = -1;
};

using EState = XPosixLaunchedSession::EState;

}  // namespace

TEST(XPosixLaunchedSessionTest, LooksAtTheRecordedSessionOnly)
{
	StSession session;
	ASSERT_GT(session.fLeader, 0);
	ASSERT_GT(session.fMember, 0);
	const uint64 start = XPosixBundleSwap::GetProcessStartTime(session.fLeader);
	ASSERT_NE(start, 0u);
	const std::string boot = XPosixBundleSwap::GetBootID();
	ASSERT_FALSE(boot.empty());
	constexpr int32 kLong = 60000;

	struct Row
	{
		const char* fName;
		uint64 fStart;
		std::string fBoot;
		int32 fGrace;
		EState fExpected;
	};
	const Row whileWatched[] = {
		{"its leader watches, its process is young", start, boot, kLong, XPosixLaunchedSession::eWatched},
		{"its process has run for the grace", start, boot, 0, XPosixLaunchedSession::eRunningPastGrace},
		{"another start of the leader's number", start + 100000000, boot, 0, XPosixLaunchedSession::eEnded},
		{"another boot", start, "00000000-0000-0000-0000-000000000000", 0, XPosixLaunchedSession::eEnded},
		{"no boot recorded", start, "", 0, XPosixLaunchedSession::eEnded},
		{"no start recorded", 0, boot, 0, XPosixLaunchedSession::eEnded},
	};
	for (const Row& row : whileWatched)
	{
		SCOPED_TRACE(row.fName);
		EXPECT_EQ(XPosixLaunchedSession::Look(session.fLeader, row.fStart, row.fBoot, row.fGrace), row.fExpected);
	}
	// A process that is not the session's leader names no session.
	EXPECT_EQ(XPosixLaunchedSession::Look(int32(::getpid()), XPosixBundleSwap::GetProcessStartTime(::getpid()), boot, 0),
		XPosixLaunchedSession::eEnded);

	// Its leader gone (the opener's watch over), what runs of it still counts; once nothing does, it ended.
	const pid_t leader = session.fLeader;
	session.EndLeader();
	EXPECT_EQ(XPosixLaunchedSession::Look(leader, start, boot, kLong), XPosixLaunchedSession::eYoung);
	EXPECT_EQ(XPosixLaunchedSession::Look(leader, start, boot, 0), XPosixLaunchedSession::eRunningPastGrace);
	session.EndMember();
	EState ended = XPosixLaunchedSession::eYoung;
	for (int waited = 0; waited < 5000 && ended != XPosixLaunchedSession::eEnded; waited += 20)
	{
		ended = XPosixLaunchedSession::Look(leader, start, boot, 0);
		::usleep(20000);
	}
	EXPECT_EQ(ended, XPosixLaunchedSession::eEnded);
}

}  // namespace velk

namespace velk {

// The opener is handed this process's whole environment, and the request to hold the start.
TEST(XPosixLaunchedSessionTest, OpenerEnvironmentAsksToHold)
{
	::setenv("VELK_SESSION_TEST_PROBE", "a=b", 1);
	const VEnvironmentVariables variables = XPosixLaunchedSession::GetOpenerEnvironment();
	::unsetenv("VELK_SESSION_TEST_PROBE");
	const auto hold = variables.find(VString("VELK_OPENER_HOLD"));
	ASSERT_NE(hold, variables.end());
	EXPECT_EQ(to_string(hold->second), "1");
	const auto probe = variables.find(VString("VELK_SESSION_TEST_PROBE"));
	ASSERT_NE(probe, variables.end());
	EXPECT_EQ(to_string(probe->second), "a=b");
	EXPECT_NE(variables.find(VString("PATH")), variables.end());
}

}  // namespace velk
