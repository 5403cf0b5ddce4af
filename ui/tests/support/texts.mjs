// The texts the program shows, written out here as literals so that the page's tests
// compare what the page shows with the wording the program must use, never with the
// page's own constants (a wrong constant would then pass). Texts with a part filled in
// are functions of that part; prefixes end where the backend's detail begins.
export const TEXTS = Object.freeze({
  // The form's line.
  connecting: '正在连接服务器……',
  connectingTerminal: '正在建立安全 SSH 连接……',
  sshConnected: 'SSH 连接成功。',
  rdpOpening: '正在打开 Windows 远程桌面……',
  rdpOpened: 'Windows 远程桌面已打开。',
  enterPassword: '请输入服务器密码。',
  enterPasswordToSave: '要保存密码，请先输入服务器密码。',
  savedWithPassword: '服务器和密码已安全保存。',
  saved: '服务器信息已保存。',
  savedKeepingPassword: '服务器信息已保存，继续使用已保存密码。',
  passwordCleared: '已从系统凭据管理器清除服务器密码。',
  noSavedPassword: '该服务器没有已保存密码，请输入密码后连接。',
  serverDeleted: '服务器和已保存密码已删除。',
  selectionDeleted: '选中的服务器和已保存密码已删除。',
  batchMoved: '服务器已批量移动。',
  noCrossSystemMove: 'Linux 和 Windows 服务器不能跨系统批量移动。请分别选择。',
  invalidHost: '请输入有效的服务器 IP 地址或域名。',
  invalidPort: 'SSH 端口必须在 1 到 65535 之间。',
  invalidSshUser: '用户名只能包含字母、数字、点、下划线和短横线。',
  invalidRdpUser: '远程桌面用户名只能包含字母、数字、点、@、反斜杠、下划线和短横线。',
  serverLimit: '最多只能保存 100 台服务器，请先删除不再需要的服务器。',
  groupLimit: '最多只能创建 100 个分组，请先删除不再需要的分组。',
  sshConnectedSaveFailed: (detail) => `SSH 已连接，但密码保存失败：${detail}`,
  formMovedOn: '连接期间表单已重置，密码未保存。',

  // Host keys and Remote Desktop certificates.
  hostKeyDeclined: '已取消连接，服务器指纹未被信任。',
  hostKeyFirstUse: (fp) => `首次连接此服务器，请向服务器管理员核对指纹：\n\n${fp}\n\n确认指纹正确并继续连接吗？`,
  hostKeyChanged: (fp) =>
    `警告：服务器指纹与已保存记录不一致！\n\n新指纹：${fp}\n\n服务器可能已重装，也可能存在安全风险。确认继续连接吗？`,
  hostKeyChangedAgain: (fp) => `已取消连接，服务器指纹在确认后再次变化，可能存在安全风险。新指纹：${fp}`,
  rdpCertDeclined: '已取消连接，远程桌面服务器证书未被信任。',
  rdpCertFirstUse: (fp) =>
    `首次连接此远程桌面服务器，请向服务器管理员核对证书指纹：\n\n${fp}\n\n确认指纹正确并继续连接吗？`,
  rdpCertChanged: (fp) =>
    `警告：远程桌面服务器证书与已保存记录不一致！\n\n新证书指纹：${fp}\n\n服务器可能已重装或更换了证书，也可能存在安全风险。确认继续连接吗？`,
  rdpCertChangedAgain: (fp) =>
    `已取消连接，远程桌面服务器证书在确认后再次变化，可能存在安全风险。新证书指纹：${fp}`,

  // Errors that come from the backend and that the page shows as they are.
  savedPasswordMissing: '没有找到已保存的服务器密码，请重新输入。',
  rdpSavedPasswordMissing: '没有找到已保存的远程桌面密码。',
  fingerprintUnreadable: '无法读取服务器指纹。',
  authFailed: '用户名或密码错误，或者服务器未开启密码登录。',
  connectFailed: '连接服务器失败：',
  savePasswordFailed: '保存密码失败：',
  clearPasswordFailed: '清除已保存密码失败：',
  rdpLaunchFailed: '无法启动 Windows 远程桌面：',
  rdpLoginFailed: '远程桌面登录失败：用户名或密码错误。',
  rdpConnected: '远程桌面已连接。',

  // The password field.
  placeholderNone: '输入密码或使用已保存密码',
  placeholderChecking: '正在检查已保存密码……',
  placeholderSaved: '已安全保存，留空即可连接',
  placeholderFailed: '输入服务器密码',
  show: '显示',
  hide: '隐藏',
  showPassword: '显示密码',
  hidePassword: '隐藏密码',

  // The connection form's modes.
  sshPort: 'SSH 端口',
  rdpPort: 'RDP 端口',
  connectTitle: '连接服务器',
  rdpTitle: 'Windows 远程桌面',
  rdpButton: '打开远程桌面',
  rdpSecurityTitle: '系统远程桌面',
  rdpDescriptionWindows: '调用 Windows 自带远程桌面连接服务器，密码不会写入启动命令或 RDP 文件。',
  rdpSecurityWindows: '使用 Windows mstsc.exe 建立连接；建议限制公网 RDP 端口的来源地址。',
  rdpDescriptionLinux: '调用系统的远程桌面客户端 FreeRDP 连接服务器，密码不会写入启动命令或任何文件。',
  rdpSecurityLinux:
    '使用系统的 FreeRDP 客户端（xfreerdp）建立连接；首次连接须核对服务器证书的 SHA-256 指纹；建议限制公网 RDP 端口的来源地址。',
  detectingSystem: '正在检测系统',

  // SSH login methods.
  loginMethod: '登录方式',
  methodPassword: '密码',
  methodKey: '私钥文件',
  methodAgent: 'SSH 代理',
  passwordLabel: '服务器密码',
  passphraseLabel: '私钥口令（可留空）',
  chooseKeyFile: '选择…',
  keyFileMissing: '请选择私钥文件。',
  keyPassphraseWrong: '私钥口令不正确，或私钥格式不受支持。',

  // The server list.
  ungrouped: '未分组',
  passwordSavedMark: ' · 密码已保存',
  keyLoginMark: ' · 密钥登录',
  agentLoginMark: ' · 代理登录',
  passphraseSavedMark: ' · 口令已保存',
  selectedCount: (count) => `已选择 ${count} 台`,
  confirmDelete: (name) => `确定删除服务器“${name}”吗？已保存密码也会一起清除。`,
  confirmDeleteSelection: (count) => `确定删除选中的 ${count} 台服务器吗？已保存密码也会一起清除。`,
  confirmDeleteGroup: (name) => `删除分组“${name}”？其中的服务器会移动到未分组。`,
  newGroupPrompt: (system) => `输入 ${system}服务器分组名称：`,
  renameGroupPrompt: '修改分组名称：',
  batch: '批量',
  done: '完成',

  // The terminal window.
  statusConnecting: '正在连接',
  statusConnected: 'SSH 连接成功',
  statusDisconnected: 'SSH 连接已断开',
  statusFailed: '连接失败',
  sessionEnded: 'SSH 会话已经结束。',
  sessionGone: 'SSH 会话已失效。',
  noActiveSession: '当前没有活动的 SSH 连接。',
  riskyCommand: (command) =>
    `即将在远程服务器执行高风险命令：\n\n${command}\n\n该操作可能安装、重启或修改服务器服务。确认继续吗？`,
});
