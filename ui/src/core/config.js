// Build-time settings of the page. The program has no configuration file: these are
// changed here and take effect with the next build.

// Installer scripts that the quick commands fetch and run on the remote server.
// Both are HTTPS addresses of shell scripts; the command bar asks for confirmation
// before either runs. The panel's address stays on a reserved domain until the panel
// publishes its installer: an invented address on a public host could later be taken
// by someone else, and whatever it served would run as root on the user's server.
export const installerAddresses = Object.freeze({
  qelPanel: 'https://qel-panel.example/install.sh',
  threeXUi: 'https://raw.githubusercontent.com/mhsanaei/3x-ui/master/install.sh',
});
