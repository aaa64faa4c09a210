// Follows the shown recording's cloud job; placeholder until the cloud actions land.
export function useFollowCloudJob(): void {}
