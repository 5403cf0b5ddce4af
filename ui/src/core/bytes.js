// Terminal output arrives as standard Base64; the terminal takes the raw bytes so that
// a UTF-8 character split across two reads is joined by the terminal itself.
export function decodeBase64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
