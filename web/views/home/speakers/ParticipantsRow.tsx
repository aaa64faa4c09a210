// Placeholder until the naming lands.
export function ParticipantsRow() {
  return null;
}
