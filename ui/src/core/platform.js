// The system the page runs on, from the web view's user agent.

// "Linux" is named for what it is: a Linux user-agent is not a Windows system.
export function platformName(userAgent) {
  if (userAgent.includes('Mac')) return 'macOS';
  if (userAgent.includes('Linux')) return 'Linux';
  return 'Windows';
}
